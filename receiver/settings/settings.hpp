// The windowed program's settings and its four scene slots, kept in
// "settings.json" under the per-user configuration folder ("Vantorel").
//
// Loading always yields a whole record: a missing file gives the defaults,
// and a file that does not read is kept beside it as "settings.json.bad"
// (with a warning) before the defaults are used. Saving writes the whole
// record to a temporary file beside the settings file and moves it over the
// old one, so readers only ever see a whole file; a failed save leaves the
// old file as it was and returns why.
#pragma once

#include "core/result.hpp"
#include "receiver/capture/format.hpp"
#include "receiver/media/effects.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

// One saved set-up of the phone camera, the video and the effects.
struct Scene {
    std::string name = "Scene";
    std::string position = "back";  // as the phone names its cameras
    std::string lens = "wide";
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t fps = 30;
    std::string codec = "h264";
    uint64_t bitrate = 8000000;  // bits per second
    double zoom = 1.0;
    bool mirror = false;
    bool torch = false;
    bool stabilization = true;
    Effects effects;

    // Field by field; zoom and the effect numbers compare as floats.
    bool operator==(const Scene&) const = default;
};

using SceneSlots = std::vector<std::optional<Scene>>;

Scene default_scene();
// "Meeting", "Streaming", "Low light" and an empty fourth slot.
SceneSlots default_scenes();

struct Settings {
    // The picture put out for the virtual camera.
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t fps = 30;
    bool hw_decode = false;
    std::string device = "/dev/video10";  // v4l2 output device
    bool auto_connect = true;
    std::optional<std::string> last_phone;  // display name
    bool close_to_tray = true;
    bool onboarded = false;
    Effects effects;
    std::optional<std::string> captures_dir;  // absent: the default folders
    CaptureFormat capture_format = CaptureFormat::mp4;
    SceneSlots scenes = default_scenes();  // four after every load
    bool mic_auto = true;
    float mic_gain_db = 0.0f;

    // Field by field: texts byte for byte, numbers as their types compare
    // (a NaN equals nothing), scene lists slot by slot.
    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// Whether going from `before` to `after` needs a new output, which ends the
// phone session: the size, frame rate, decoding choice or device differ. No
// other field touches the output or the session.
bool output_changed(const Settings& before, const Settings& after);

// Slot by slot: two empty slots are equal, an empty and a present one are
// not. Lists of different lengths are not equal.
bool scene_slots_equal(const SceneSlots& a, const SceneSlots& b);

// <config home>/Vantorel/settings.json; nothing when no configuration
// folder is known (neither XDG_CONFIG_HOME nor HOME is set).
std::optional<std::filesystem::path> settings_path();

// Reads the settings file anew; never fails (see the top of this file).
Settings load_settings();

// The record from the file's text, by the file's rules; an error when the
// text is rejected as a whole (bad "effects" or "scenes" values only fall
// back to their defaults).
Result<Settings> parse_settings(std::string_view text);

// The whole record as the file holds it: indented JSON, no final line break;
// texts as valid UTF-8 (bytes that are not become U+FFFD), so the file
// always reads back.
std::string format_settings(const Settings& settings);

// Writes the whole record or leaves the file as it was. Through a symbolic
// link it replaces the file the link points to and keeps the link. A
// failure is logged and returned.
Status save_settings(const Settings& settings);

// True when the program is set to start at login.
bool autostart_enabled();

}  // namespace vantorel
