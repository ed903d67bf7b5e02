/*
 * Loads a file into memory by appending reads of up to 16384 bytes to a string until a read
 * returns zero, so the size needn't be known in advance.
 */
#include "core/files.hpp"

#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantorel::files {

Result<std::string> read_all(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Error::from_last_errno().context("opening " + path.string());
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal can interrupt the read before data arrives; the same read is tried again.
            if (errno == EINTR) continue;
            return Error::from_last_errno().context("reading " + path.string());
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace vantorel::files
