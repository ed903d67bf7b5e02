/*
 * Turns the phone's capabilities and state, and the virtual camera's status, into what the side
 * panel draws: ranges, labels, choices, button faces and messages. It also converts slider values
 * on their way back to the phone. The functions keep no state and work only on their arguments, so
 * they can be called in each frame and in any order. Missing or unusable input gives a fallback or
 * an empty result instead of an error, and the caller decides whether to hide the control.
 */
#include "apps/window/controls/model.hpp"

#include "apps/window/live/preview_model.hpp"
#include "apps/window/strip/strip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vantorel::controls {

std::optional<SliderRange> usable_range(const std::optional<Range<double>>& range) {
    if (!usable(range)) return std::nullopt;
    return SliderRange{range->min, range->max};
}

SliderRange bitrate_range_mbps(const std::optional<Range<uint64_t>>& range) {
    if (!usable(range)) return {2, 60};
    return {static_cast<double>(range->min) / 1'000'000.0, static_cast<double>(range->max) / 1'000'000.0};
}

// Prints the value with a fixed number of decimals and reads the text back: 23 steps of 0.1 give
// 2.3000000000000003, printed as "2.3" and parsed as 2.3. A value that is not finite, or too long
// for the buffer, such as 1e70, comes back unchanged.
double shortest_decimal(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (written.ec != std::errc()) return value;
    double parsed = value;
    const auto read = std::from_chars(buffer, written.ptr, parsed);
    return read.ec == std::errc() ? parsed : value;
}

uint64_t mbps_to_bps(double mbps) {
    const double bps = mbps * 1'000'000.0;
    // Written as a negated comparison because every comparison with NaN is false; `bps <= 0.0`
    // would let it through to the cast.
    if (!(bps > 0.0)) return 0;  // negative or not a number
    // The bound is 2 to the power 64, the first value that does not fit. Casting a double that
    // large to uint64_t is undefined, so it must be caught before the cast.
    if (bps >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(bps);
}

std::string resolution_label(uint32_t width, uint32_t height) {
    const char* suffix = "";
    if (width == 640 && height == 480) suffix = " (VGA)";
    if (width == 1280 && height == 720) suffix = " (720p)";
    if (width == 1920 && height == 1080) suffix = " (1080p)";
    if (width == 3840 && height == 2160) suffix = " (4K)";
    return fmt::format("{} × {}{}", width, height, suffix);
}

std::optional<uint32_t> nearest_fps(const Format& format, uint32_t fps) {
    if (format.fps.empty()) return std::nullopt;
    return strip::nearest_fps(format.fps, fps);
}

// The result points into camera.formats, so it is valid only as long as that camera is. Only the
// size is compared, and the first match wins; the State's rate may be missing from the format
// found.
const Format* matching_format(const Camera& camera, const State& state) {
    for (const Format& f : camera.formats) {
        if (f.width == state.width && f.height == state.height) return &f;
    }
    return nullptr;
}

std::vector<std::string> codec_display_names(const std::vector<std::string>& codecs) {
    std::vector<std::string> out;
    out.reserve(codecs.size());
    for (const std::string& c : codecs) out.push_back(main::codec_display_name(c));
    return out;
}

std::vector<std::string> offered_codecs(const Capabilities& capabilities) {
    if (capabilities.codecs.empty()) return {"h264", "hevc"};
    return capabilities.codecs;
}

// Size and rate must come from the same format. A camera with 4K at 30 and 1080p at 60 does not
// offer "Best", although it has both the size and the rate.
bool preset_available(const Camera& camera, const QualityPreset& preset) {
    return std::any_of(camera.formats.begin(), camera.formats.end(), [&](const Format& f) {
        return f.width == preset.width && f.height == preset.height &&
               std::find(f.fps.begin(), f.fps.end(), preset.fps) != f.fps.end();
    });
}

bool preset_current(const State& state, const QualityPreset& preset) {
    return state.width == preset.width && state.height == preset.height && state.fps == preset.fps;
}

std::string preset_subtitle(const QualityPreset& preset) {
    const std::string resolution =
        preset.width == 3840 && preset.height == 2160 ? std::string("4K") : fmt::format("{}p", preset.height);
    return fmt::format("{} · {}", resolution, preset.fps);
}

// The action and the enabled flag belong together: only the starting state is disabled, and only
// it has no action. Stopped leaves the switch and shares the final return with any value not
// listed.
CameraFace camera_face(const CameraStatus& camera) {
    switch (camera.variant) {
        case CameraStatus::Starting: return {"Starting virtual camera…", false, std::nullopt, CameraAction::none};
        case CameraStatus::Ready:
            return {"Stop virtual camera", true, "Other apps stop seeing the phone. The preview keeps working.",
                    CameraAction::stop};
        case CameraStatus::Failed:
            return {"Start virtual camera", true,
                    "The virtual camera isn't set up yet; see the message above the preview.", CameraAction::start};
        case CameraStatus::Stopped: break;
    }
    return {"Start virtual camera", true, std::nullopt, CameraAction::start};
}

// An empty result is what lets phone_page dereference the session, its state and the current
// camera, so a check taken out here would break the pages. The session is tested first because its
// capabilities are read next.
std::optional<std::string> settings_missing_text(const EngineStatus& status) {
    // The engine keeps empty Capabilities until the phone sends its own:
    // nothing at all in them reads as not received yet.
    if (!status.session || status.session->capabilities == Capabilities{}) return "Connect a phone to change its camera settings. Choose one from the menu at the top.";
    if (main::current_camera(status) == nullptr) return "Waiting for the phone's settings…";
    return std::nullopt;
}

}  // namespace vantorel::controls
