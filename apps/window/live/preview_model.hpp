// What the central preview shows, worked out from the frame's status alone:
// the layout of the picture and its overlays, the waiting texts and the
// badge texts. Pure functions, so the drawing code only paints.
#pragma once

#include "receiver/engine/engine.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <optional>
#include <string>

namespace vantorel {
enum class PreviewFit;
}

namespace vantorel::main {

// Height kept free under the picture for the captures strip, for a strip
// frame `width` px wide.
float strip_reserve(float width);

// Proportion of the output frames (and so of the preview frames).
double output_aspect(const Settings& settings);
// Proportion of the phone's own picture after rotation; the output's when
// the phone has not described its stream.
double stream_aspect(const std::optional<StreamFormat>& format, double output);

// A session whose State has arrived.
bool session_and_state(const EngineStatus& status);
// The camera in use: the first listed camera with the State's id.
const Camera* current_camera(const EngineStatus& status);

struct PreviewLayout {
    float strip_reserve = 0;
    float preview_height = 0;
    bool fit_to_height = false;
    ImRect box;
    double output_aspect = 1;
    double stream_aspect = 1;
};

// The picture is never lower than this; a window too low for it and the
// strip under it scrolls instead of squeezing either.
inline constexpr float kPreviewFloor = 120.0f;

// The picture box inside the rectangle still free under the notices.
PreviewLayout preview_layout(const ImRect& available, const EngineStatus& status, PreviewFit fit);
// The least height preview_layout needs to give the picture its floor and
// the strip its whole height, for an area `width` px wide.
float least_height(float width, const EngineStatus& status);

// Where the phone's picture goes inside the box, and which part of the
// preview texture it shows.
struct ImagePlacement {
    ImRect rect;
    ImVec2 uv0{0, 0};
    ImVec2 uv1{1, 1};
    float rounding = 14;
};
ImagePlacement image_placement(const PreviewLayout& layout);

// The waiting screen's texts, when no picture is shown.
struct WaitingScreen {
    std::string title;
    std::string line;
    bool pulse = false;
};
WaitingScreen waiting_screen(const EngineStatus& status);
// The pulse's strength at `seconds` since the application started.
float pulse_strength(double seconds);

// "1280×720 · 30 fps · H.264 · 6 Mbps".
std::string stats_badge_text(const State& state);
std::string codec_display_name(std::string_view codec);
// "LIVE", "PREVIEW ONLY", or either followed by " · REC mm:ss".
std::string camera_badge_text(const CameraStatus& camera, std::optional<std::chrono::steady_clock::duration> recording);

// The fit control's label: "Fit width", "Fit height", "Auto · Fit width"...
std::string fit_label(PreviewFit fit, bool fit_to_height);

enum class Latency { good, fair, poor, unknown };
Latency latency_quality(std::optional<double> round_trip_ms);
const char* latency_word(Latency quality);
int lit_bars(Latency quality);
std::string latency_text(std::optional<double> round_trip_ms);

// The fit menu's content: three entries, the current one selected; a
// click stores its value at once.
void fit_menu(PreviewFit& fit);

// Whether the chips under the preview have room for their labels.
bool lens_room_for_labels(float width, int chips, float camera_names_width);

}  // namespace vantorel::main
