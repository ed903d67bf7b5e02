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

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace vantorel::shell {

// The Exec value that starts `program` with "--minimized": the path quoted
// by the desktop-entry rules ('%' doubled), then escaped as a string value.
// A path with control characters or one that is not UTF-8 is refused (it
// would start another command, or the launcher rejects the entry).
Result<std::string> autostart_exec(std::string_view program);

// The whole entry for `program`.
Result<std::string> autostart_entry_text(std::string_view program);

// Writes the entry whole (a temporary file beside it, then renamed over
// it), making the autostart folder when missing. Errors carry the
// system's code ("Not a directory (os error 20)").
Status enable_autostart(std::string_view program);

// Removes the entry; a missing entry counts as removed.
Status disable_autostart();

}  // namespace vantorel::shell
