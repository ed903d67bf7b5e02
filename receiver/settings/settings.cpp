// Defaults, equality, the settings file's place and the autostart query.
#include "receiver/settings/settings.hpp"

#include "platform/paths/folders.hpp"
#include "platform/shell/autostart.hpp"

namespace vantorel {

Scene default_scene() { return Scene{}; }

// Each scene starts from the defaults in Scene and sets only what differs, so a new default there
// reaches these too. Streaming stays 1920x1080, for example, but doubles the frame rate to 60 and
// raises the bitrate from 8 to 12 million bits per second.
SceneSlots default_scenes() {
    Scene meeting;
    meeting.name = "Meeting";
    meeting.effects.look = Look::studio;

    Scene streaming;
    streaming.name = "Streaming";
    streaming.fps = 60;
    streaming.bitrate = 12000000;
    streaming.effects.look = Look::vivid;

    Scene low_light;
    low_light.name = "Low light";
    low_light.effects.brightness = 0.2f;
    low_light.effects.contrast = -0.05f;
    low_light.stabilization = false;

    return {meeting, streaming, low_light, std::nullopt};
}

Settings default_settings() { return Settings{}; }

bool output_changed(const Settings& before, const Settings& after) {
    return before.width != after.width || before.height != after.height || before.fps != after.fps ||
           before.hw_decode != after.hw_decode || before.device != after.device;
}

bool scene_slots_equal(const SceneSlots& a, const SceneSlots& b) { return a == b; }

std::optional<std::filesystem::path> settings_path() {
    auto config = paths::config_home();
    // There is no fallback folder; save_settings turns the missing path into an error.
    if (!config) return std::nullopt;
    return *config / "Vantorel" / "settings.json";
}

bool autostart_enabled() { return shell::autostart_entry_exists(); }

}  // namespace vantorel
