// The pieces of the Settings window's body (controls::settings_page).
#pragma once

#include "receiver/settings/settings.hpp"

#include <optional>
#include <string>

namespace vantorel {

class ScreenState;

namespace controls {

void output_size_combo(Settings& pending);
void frame_rate_choice(Settings& pending);
void recording_format_choice(Settings& pending);
void device_field(Settings& pending);
// Takes a finished folder dialog's answer into the pending copy.
void collect_folder_picker(ScreenState& app);
// The folder line and the "Choose folder…" and "Use default" buttons.
void captures_folder_row(ScreenState& app);
// "Start when I log in": writes or removes the autostart entry at once.
void autostart_toggle(bool& autostart_on, std::optional<std::string>& autostart_error);
// "Apply" (enabled when anything differs) and the disconnect note.
void apply_row(const Settings& pending, const Settings& current, bool& apply);

}  // namespace controls
}  // namespace vantorel
