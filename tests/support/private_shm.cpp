#include "tests/support/private_shm.hpp"

#include "tests/support/namespaces.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace vantorel::testing {

std::string use_private_shared_memory() {
    // Without root, a user namespace grants the mount (it needs a process
    // with one thread); the ids stay the same inside.
    const std::string uid_map = id_map(::geteuid(), ::geteuid());
    const std::string gid_map = id_map(::getegid(), ::getegid());
    if (const char* step = enter_namespaces(CLONE_NEWNS, uid_map.c_str(), gid_map.c_str())) return os_error(step);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return os_error("making / private");
    if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        return os_error("mounting a tmpfs on /dev/shm");
    }
    return {};
}

}  // namespace vantorel::testing
