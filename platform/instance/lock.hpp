// One running copy of the windowed program per user: an exclusive, non-
// waiting flock on a lock file in the user's data folder. The kernel drops
// the lock with the last descriptor, so a crashed or killed instance never
// leaves a stale lock behind.
#pragma once

#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <filesystem>
#include <utility>

namespace vantorel::instance {

// The open lock file, holding the lock or not. Closing it (on destruction)
// releases the lock; the file itself stays.
class InstanceLock {
public:
    // True when this process holds the lock; false when another process
    // held it at the time of acquire (then the file is already closed).
    bool held() const noexcept { return fd_.valid(); }

private:
    friend Result<InstanceLock> acquire(const std::filesystem::path& lock_file);
    explicit InstanceLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

// Opens the lock file (created when missing, never truncated, close-on-exec
// so programs we start do not keep the lock after we end) and tries to take
// the lock without waiting. Held, or not held because another process has
// it; an error when the file cannot be opened or locked for any other
// reason.
Result<InstanceLock> acquire(const std::filesystem::path& lock_file);

}  // namespace vantorel::instance
