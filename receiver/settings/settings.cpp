// Defaults, equality and the folders around the settings file.
#include "receiver/settings/settings.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths/folders.hpp"
#include "platform/shell/autostart.hpp"

namespace vantorel {

Scene default_scene() { return Scene{}; }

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

bool scene_slots_equal(const SceneSlots& a, const SceneSlots& b) { return a == b; }

std::optional<std::filesystem::path> settings_path() {
    auto config = paths::config_home();
    if (!config) return std::nullopt;
    return *config / "Vantorel" / "settings.json";
}

Result<std::filesystem::path> data_dir() {
    if (auto state = paths::state_home()) {
        const auto dir = *state / "Vantorel";
        auto made = paths::ensure_private_dir(dir);
        if (made) return dir;
        log::get("vantorel_receiver::engine")
            ->warn("could not make the data folder, using a private temporary one: {}", text::escape_control(made.error().message()));
    }
    auto fallback = paths::private_temp_dir();
    if (!fallback) return std::move(fallback).error().context("making a private data folder");
    return fallback;
}

bool autostart_enabled() { return shell::autostart_entry_exists(); }

}  // namespace vantorel
