/*
 * Derives the Settings window's texts and enable flags from plain values, without drawing or
 * keeping state.
 */
#include "apps/window/controls/settings_model.hpp"

namespace vantorel::controls {

std::string output_size_text(uint32_t width, uint32_t height) {
    for (const SizePreset& p : kSizePresets) {
        // Both sides must match: 1920 by 1080 gives "1080p", but 1920 by 1200 falls through to
        // "1920 × 1200".
        if (p.width == width && p.height == height) return p.name;
    }
    return std::to_string(width) + " × " + std::to_string(height);
}

bool settings_dirty(const Settings& pending, const Settings& current) { return !(pending == current); }

bool apply_disconnects(const Settings& pending, const Settings& current) { return output_changed(current, pending); }

// Fields not copied here keep the user's unapplied edits. The copied ones can't count as edits in
// settings_dirty.
void refresh_pending(Settings& pending, const Settings& current) {
    pending.effects = current.effects;
    pending.last_phone = current.last_phone;
    pending.scenes = current.scenes;
}

std::string captures_folder_text(const std::optional<std::string>& captures_dir) {
    return captures_dir ? *captures_dir : "Videos and Pictures › Vantorel";
}

std::string autostart_error_text(std::string_view message) { return "Couldn't change this: " + std::string(message); }

}  // namespace vantorel::controls
