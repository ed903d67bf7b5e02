// What the Settings window shows and enables, from its pending copy and
// the engine's settings: plain values for table tests.
#pragma once

#include "receiver/settings/settings.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::controls {

struct SizePreset {
    const char* name;
    uint32_t width;
    uint32_t height;
};
inline constexpr std::array<SizePreset, 4> kSizePresets{{{"720p", 1280, 720},
                                                         {"1080p", 1920, 1080},
                                                         {"1440p", 2560, 1440},
                                                         {"4K", 3840, 2160}}};

// The Size drop-down's closed text: the preset's name, else "{} × {}".
std::string output_size_text(uint32_t width, uint32_t height);

// Apply is enabled when the pending copy differs in any field.
bool settings_dirty(const Settings& pending, const Settings& current);
// The apply row's note: exactly when Apply ends the session (size, frame
// rate, decoding or device differ).
bool apply_disconnects(const Settings& pending, const Settings& current);

// The start of every frame the window is drawn: looks, the remembered
// phone and the scene slots come from the engine's copy.
void refresh_pending(Settings& pending, const Settings& current);

// The folder line's text.
std::string captures_folder_text(const std::optional<std::string>& captures_dir);

// The start-at-login switch's error line for a failure message.
std::string autostart_error_text(std::string_view message);

}  // namespace vantorel::controls
