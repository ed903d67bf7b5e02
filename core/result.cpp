/*
 * Builds errors as a chain of messages and joins them for display. The constructor stores the root
 * cause, each context() call puts its text in front, and message() therefore reads from the
 * outermost step down to the cause.
 */
#include "core/result.hpp"

#include <cerrno>
#include <cstring>

namespace vantorel {

Error::Error(std::string message, ErrorKind kind) : kind_(kind) {
    chain_.push_back(std::move(message));
}

Error Error::from_errno(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* text = strerror_r(err, buf, sizeof buf);
    ErrorKind kind = ErrorKind::other;
    switch (err) {
        case EAGAIN: kind = ErrorKind::would_block; break;
        case ETIMEDOUT: kind = ErrorKind::timed_out; break;
        case ENOENT: kind = ErrorKind::not_found; break;
        case EACCES:
        case EPERM: kind = ErrorKind::permission_denied; break;
        case EEXIST: kind = ErrorKind::already_exists; break;
        default: break;
    }
    // Codes without a case above, such as ECONNREFUSED, have kind `other`; os_code_ still tells
    // them apart.
    Error e(std::string(text) + " (os error " + std::to_string(err) + ")", kind);
    e.os_code_ = err;
    return e;
}

// Call it straight after the failed call, since other library calls may overwrite errno.
Error Error::from_last_errno() { return from_errno(errno); }

Error& Error::context(std::string message) & {
    chain_.insert(chain_.begin(), std::move(message));
    return *this;
}

Error&& Error::context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

std::string Error::message() const {
    std::string out;
    for (const auto& part : chain_) {
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

}  // namespace vantorel
