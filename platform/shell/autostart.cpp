#include "platform/shell/autostart.hpp"

#include "platform/paths/folders.hpp"

#include <system_error>

namespace vantorel::shell {

std::optional<std::filesystem::path> autostart_entry_path() {
    auto config = paths::config_home();
    if (!config) return std::nullopt;
    return *config / "autostart" / "vantorel.desktop";
}

bool autostart_entry_exists() {
    const auto path = autostart_entry_path();
    if (!path) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(*path, ec);
}

}  // namespace vantorel::shell
