// Start at login: the freedesktop autostart entry
// $XDG_CONFIG_HOME/autostart/vantorel.desktop (else under $HOME/.config),
// which stands in for the per-user Run value "Vantorel".
#pragma once

#include <filesystem>
#include <optional>

namespace vantorel::shell {

// Where the entry lives; nothing when neither XDG_CONFIG_HOME nor HOME is set.
std::optional<std::filesystem::path> autostart_entry_path();

// True when the entry exists as a file (a link to one counts); its text is
// not looked at. A folder in its place, a missing entry or any error: false.
bool autostart_entry_exists();

}  // namespace vantorel::shell
