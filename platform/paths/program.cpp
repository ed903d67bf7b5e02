/*
 * Asks the kernel's /proc link for the running executable's path and returns it without the
 * deletion mark.
 */
#include "platform/paths/program.hpp"

#include <string_view>

namespace vantorel::paths {

Result<std::filesystem::path> program_file() {
    std::error_code ec;
    std::string text = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return Error::from_errno(ec.value()).context("reading /proc/self/exe");
    constexpr std::string_view deleted = " (deleted)";
    // "/opt/app (deleted)" is cut from 18 characters to 8; a text of the suffix alone stays whole.
    if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return std::filesystem::path(text);
}

}  // namespace vantorel::paths
