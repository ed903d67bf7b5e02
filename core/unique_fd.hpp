// Sole ownership of a POSIX file descriptor: closed when the owner goes, or
// earlier with close(), which reports what closing said (a delayed write
// error shows up there); and writing a whole buffer through one.
#pragma once

#include "core/result.hpp"

#include <unistd.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace vantorel {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held (ignoring what closing says) and takes fd.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

    // Closes now; false (with errno set) when closing reported an error.
    bool close() noexcept {
        if (fd_ < 0) return true;
        return ::close(release()) == 0;
    }

private:
    int fd_ = -1;
};

// Writes all of `bytes`, going on after short writes and interrupted calls.
// The system's error when a write fails, and an error of kind write_zero
// ("wrote nothing") when a write takes no byte, instead of trying for ever.
Status write_all(const UniqueFd& fd, std::span<const uint8_t> bytes);
Status write_all(const UniqueFd& fd, std::string_view bytes);

}  // namespace vantorel
