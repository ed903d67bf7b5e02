/*
 * Moves the caller into new namespaces and brings loopback up with plain system calls, naming the
 * failed step and leaving errno for the caller to report. The id map texts come in ready-made from
 * id_map, since building them allocates.
 */
#include "tests/support/namespaces.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantorel::testing {
namespace {

bool write_text(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto length = static_cast<ssize_t>(std::strlen(text));
    // The kernel takes an id map in one write, so a short write is a failure and is not continued.
    const bool ok = ::write(fd, text, static_cast<size_t>(length)) == length;
    ::close(fd);
    return ok;
}

}  // namespace

const char* enter_namespaces(int flags, const char* uid_map, const char* gid_map) {
    if (::unshare(flags) == 0) return nullptr;
    if (::unshare(CLONE_NEWUSER | flags) != 0) return "unshare";
    // Without privileges the kernel refuses gid_map until setgroups is denied, so this order
    // matters.
    if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", uid_map) ||
        !write_text("/proc/self/gid_map", gid_map)) {
        return "mapping the user";
    }
    return nullptr;
}

// id_map(0, 1000) gives "0 1000 1": id 1000 outside is root inside.
std::string id_map(unsigned inside, unsigned outside) {
    return std::to_string(inside) + " " + std::to_string(outside) + " 1";
}

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

const char* bring_up_loopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "socket";
    ifreq req{};
    std::memcpy(req.ifr_name, "lo", 3);
    const char* failed = nullptr;
    if (::ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
        failed = "reading the flags of lo";
    } else {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_MULTICAST);
        if (::ioctl(fd, SIOCSIFFLAGS, &req) != 0) failed = "bringing lo up";
    }
    // close may overwrite the errno that belongs to the failed step.
    const int err = errno;
    ::close(fd);
    errno = err;
    return failed;
}

}  // namespace vantorel::testing
