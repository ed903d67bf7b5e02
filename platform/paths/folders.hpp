// Where per-user files live: the XDG base folders, the user's Videos and
// Pictures folders, and a private fallback folder.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <optional>

namespace vantorel::paths {

// $XDG_CONFIG_HOME, else $HOME/.config; nothing when neither is set.
// (Stands in for the roaming application-data folder.)
std::optional<std::filesystem::path> config_home();
// $XDG_STATE_HOME, else $HOME/.local/state; nothing when neither is set.
// (Stands in for the local application-data folder.)
std::optional<std::filesystem::path> state_home();

enum class KnownFolder { videos, pictures };
// The XDG user folder (GLib), else $HOME/Videos or $HOME/Pictures.
std::optional<std::filesystem::path> known_folder(KnownFolder which);

// Creates a folder (and missing parents) readable only by its owner, or
// checks that an existing one is ours and not open to others; an existing
// folder with wider rights is narrowed to 0700.
Status ensure_private_dir(const std::filesystem::path& dir);

// A private folder "vantorel-<uid>" (0700, owner checked) under
// $XDG_RUNTIME_DIR, else under the temporary folder; never a shared path.
Result<std::filesystem::path> private_temp_dir();

// The per-user local data folder (<state home>/Vantorel, mode 0700), made if
// missing; else the private folder above (with a warning). An error only
// when neither can be made. The windowed program keeps its lock file and
// GStreamer's registry there.
Result<std::filesystem::path> data_dir();

}  // namespace vantorel::paths
