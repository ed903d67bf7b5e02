// Strict pull parser over one JSON text. It reads values straight into the
// caller's records (see record.hpp) and reports the first problem with a
// fixed message and its line and column.
//
// Methods return false once an error is recorded; the caller stops and
// hands error() up. Nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::json {

// How deep arrays and objects may nest, counting the outermost one.
inline constexpr int kMaxDepth = 127;

struct ReadError {
    std::string message;
    size_t line = 1;
    size_t column = 0;
    // "message at line L column C"
    std::string text() const;
};

// A JSON number as the text gave it: a non-negative integer, a negative
// integer, or anything else (fraction, exponent, or too large) as a double.
struct Number {
    enum class Kind { unsigned_int, signed_int, floating } kind = Kind::unsigned_int;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0.0;
};

class Parser {
public:
    explicit Parser(std::string_view input) : in_(input) {}

    bool failed() const noexcept { return error_.has_value(); }
    const ReadError& error() const { return *error_; }

    // Skips white space and gives the next byte without taking it.
    std::optional<char> peek();
    void eat() { ++pos_; }
    size_t offset() const noexcept { return pos_; }

    // Records an error at the current byte (or at the given offset).
    bool fail(std::string message);
    bool fail_at(size_t offset, std::string message);

    // "invalid type: <what is here>, expected <expected>": reads the value at
    // the cursor to describe it (a string is quoted, a number shown as given).
    bool fail_invalid_type(std::string_view expected);

    // Values. parse_string expects the cursor on the opening quote.
    bool parse_string(std::string& out);
    bool parse_number(Number& out);
    bool parse_literal(std::string_view word);  // "null", "true", "false"
    bool skip_value();

    // Nesting: enter() before taking '[' or '{', leave() after its end.
    bool enter();
    void leave() { ++depth_left_; }

    // Arrays: call after '[' was taken. has_next gives false at ']' (not taken).
    bool array_has_next(bool& first, bool& has);
    // The end of an array whose reader wanted no more elements.
    bool array_end();
    // Objects: call after '{' was taken. Reads the next key, or gives false at '}'.
    bool object_next_key(bool& first, bool& has, std::string& key);
    bool object_colon();
    bool object_end();

    // After the top-level value: only white space may follow.
    bool finish();

private:
    bool scan_string(std::string* out);
    bool scan_number(Number* out);
    bool parse_hex4(uint16_t& out);
    bool describe_value(std::string& out);

    std::string_view in_;
    size_t pos_ = 0;
    int depth_left_ = kMaxDepth + 1;
    std::optional<ReadError> error_;
};

}  // namespace vantorel::json
