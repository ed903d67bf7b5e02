// What the side panel's and the lens row's controls show and send, worked
// out from the phone's Capabilities and State: pure functions the drawing
// code and the tests share.
#pragma once

#include "receiver/engine/engine.hpp"
#include "receiver/phone/messages.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::controls {

// A slider's range as the phone gave it; a range whose minimum is above its
// maximum, or with a bound that is not a finite number, counts as absent.
struct SliderRange {
    double min = 0;
    double max = 0;
    bool operator==(const SliderRange&) const = default;
};
std::optional<SliderRange> usable_range(const std::optional<Range<double>>& range);
// The bitrate slider's range in Mbps: the phone's, else 2 to 60.
SliderRange bitrate_range_mbps(const std::optional<Range<uint64_t>>& range);

// A value snapped to a step of `decimals` decimals, as the double nearest
// to its shortest decimal text (2.3, not 2.3000000000000003).
double shortest_decimal(double value, int decimals);
// Mbps to bits per second, saturating: negative or not a number gives 0.
uint64_t mbps_to_bps(double mbps);

// "1920 × 1080 (1080p)".
std::string resolution_label(uint32_t width, uint32_t height);
// The rate of the format's list nearest `fps` (the first of equally near
// ones); none when the list is empty.
std::optional<uint32_t> nearest_fps(const Format& format, uint32_t fps);
// The format whose size equals the State's, if any.
const Format* matching_format(const Camera& camera, const State& state);

// "H.264" for h264, others upper-cased (control characters escaped).
std::vector<std::string> codec_display_names(const std::vector<std::string>& codecs);
// The codec ids offered: the phone's, or h264 and hevc when it lists none.
std::vector<std::string> offered_codecs(const Capabilities& capabilities);

struct QualityPreset {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t fps;
};
inline constexpr std::array<QualityPreset, 3> kQualityPresets{{
    {"Fast", 1920, 1080, 30},
    {"Balanced", 1920, 1080, 60},
    {"Best", 3840, 2160, 60},
}};
bool preset_available(const Camera& camera, const QualityPreset& preset);
bool preset_current(const State& state, const QualityPreset& preset);
// "1080p · 30", "4K · 60".
std::string preset_subtitle(const QualityPreset& preset);

// The virtual-camera button's face for the camera's state.
enum class CameraAction { none, start, stop };
struct CameraFace {
    std::string text;
    bool enabled = true;
    std::optional<std::string> hover;
    CameraAction action = CameraAction::none;
};
CameraFace camera_face(const CameraStatus& camera);

// The page the Video and Picture tabs show instead of the controls, when
// the phone's settings are not all there; none when the controls show.
std::optional<std::string> settings_missing_text(const EngineStatus& status);

}  // namespace vantorel::controls
