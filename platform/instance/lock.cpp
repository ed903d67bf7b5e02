/*
 * Takes a per-file exclusive lock without waiting and returns the open descriptor as its owner, so
 * the lock lasts as long as the InstanceLock does.
 */
#include "platform/instance/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace vantorel::instance {

Result<InstanceLock> acquire(const std::filesystem::path& lock_file) {
    UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid()) return Error::from_last_errno().context("opening the lock file " + lock_file.string());
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Someone else's lock is a normal outcome, not an error: the empty descriptor makes held()
        // false.
        if (errno == EWOULDBLOCK) return InstanceLock(UniqueFd());
        return Error::from_last_errno().context("locking " + lock_file.string());
    }
    return InstanceLock(std::move(fd));
}

}  // namespace vantorel::instance
