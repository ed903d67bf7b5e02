/*
 * Pushes a whole buffer through a descriptor by repeated write calls; the text overload only views
 * its characters as bytes and joins the same loop.
 */
#include "core/unique_fd.hpp"

#include <cerrno>

namespace vantorel {

Status write_all(const UniqueFd& fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            // The interrupted call took nothing, so the same span is offered again.
            if (errno == EINTR) continue;
            return Error::from_last_errno();
        }
        if (n == 0) return Error("wrote nothing", ErrorKind::write_zero);
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

Status write_all(const UniqueFd& fd, std::string_view bytes) {
    return write_all(fd, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace vantorel
