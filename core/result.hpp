// Result type shared by the whole receiver: a value, or an Error that carries
// a chain of context messages ("connecting to 1.2.3.4:7310" -> "connection
// refused"). Users see the chain joined with ": ".
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantorel {

// What kind of failure an error is, where callers branch on it (the session
// loop turns an unexpected end of stream into "phone disconnected").
enum class ErrorKind {
    other,
    unexpected_eof,
    would_block,
    timed_out,
    invalid_data,
    write_zero,
    not_found,
    permission_denied,
    already_exists,
};

class Error {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::other);

    // The error of a failed system call, worded like "Connection refused (os error 111)".
    static Error from_errno(int err);
    static Error from_last_errno();

    // Adds an outer context message: "connecting to X" wraps "connection refused".
    Error& context(std::string message) &;
    Error&& context(std::string message) &&;

    ErrorKind kind() const noexcept { return kind_; }
    int os_code() const noexcept { return os_code_; }
    // Outermost context first, the root cause last.
    const std::vector<std::string>& chain() const noexcept { return chain_; }
    const std::string& root_cause() const noexcept { return chain_.back(); }
    // The whole chain joined with ": ".
    std::string message() const;

private:
    std::vector<std::string> chain_;
    ErrorKind kind_ = ErrorKind::other;
    int os_code_ = 0;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    Error& error() & { assert(!ok()); return std::get<1>(v_); }
    const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
    Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    Result&& context(std::string message) && {
        if (!ok()) std::get<1>(v_).context(std::move(message));
        return std::move(*this);
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }

    Error& error() & { assert(failed_); return err_; }
    const Error& error() const& { assert(failed_); return err_; }
    Error&& error() && { assert(failed_); return std::move(err_); }

    Result&& context(std::string message) && {
        if (failed_) err_.context(std::move(message));
        return std::move(*this);
    }

private:
    Error err_{std::string{}};
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vantorel
