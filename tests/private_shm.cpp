/*
 * Gives the calling process, and the children it forks later, an empty /dev/shm of its own. It
 * leaves the shared mount namespace, by way of a user namespace when not root, keeps its mounts
 * from spreading and lays a tmpfs over the folder. The first step that fails ends the sequence and
 * comes back as text with the system's error; an empty string means success.
 */
#include "private_shm.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantorel::testing {
namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

std::string use_private_shared_memory() {
    // Read before unshare, because in a new user namespace with no mapping yet the ids would read
    // as the overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return os_error("unshare(CLONE_NEWNS)");
    } else {
        // Without root, a user namespace grants the mount; it needs a process
        // with one thread.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return os_error("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        // An unprivileged process may write gid_map only after setgroups is denied. Each map line
        // covers one id and keeps it: user 1000 writes 1000 1000 1.
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            return os_error("mapping the user namespace");
        }
    }
    // Without this, the tmpfs mounted next could spread into the namespace the process came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return os_error("making / private");
    if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        return os_error("mounting a tmpfs on /dev/shm");
    }
    return {};
}

}  // namespace vantorel::testing
