/*
 * Works out what the live preview shows and where, as plain values for drawing code to use.
 * preview_layout splits the available area into preview, controls row and strip, picks the fit and
 * computes the box; image_placement takes that layout and finds the part of the texture to show
 * and its rectangle. The other functions turn status values into texts, grades and yes-or-no
 * answers. Nothing is kept between calls, so results follow the status and sizes passed in.
 */
#include "apps/window/live/preview_model.hpp"

#include "apps/window/state/screen_state.hpp"
#include "apps/window/strip/strip.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vantorel::main {

float strip_reserve(float width) {
    // The strip's own height in its box, with the box's 14 px margins: its
    // tiles never grow past its 40 px row, so it is the same at every width
    // of one layout.
    return strip::content_height(width - 28.0f) + 28.0f;
}

double output_aspect(const Settings& settings) {
    const double h = settings.height == 0 ? 1.0 : settings.height;
    const double u = settings.width / h;
    // A zero width would make a box without width; the picture then keeps
    // a square rather than vanishing.
    return u > 0.0 ? u : 1.0;
}

double stream_aspect(const std::optional<StreamFormat>& format, double output) {
    if (!format) return output;
    // A quarter turn swaps the sides: 1920x1080 with rotation 90 or 270 is shown upright, and the
    // aspect is 1080 / 1920 = 0.5625.
    const bool turned = format->rotation % 180 == 90;
    const double num = turned ? format->height : format->width;
    const double den = turned ? format->width : format->height;
    const double a = num / (den == 0.0 ? 1.0 : den);
    // A zero side says nothing about the proportion: use the output's.
    return a > 0.0 ? a : output;
}

bool session_and_state(const EngineStatus& status) { return status.session && status.session->state; }

// The pointer leads into status, so it is valid only while that status lives and its camera list
// is unchanged. It is null without a session or state, or when no camera has the state's id.
const Camera* current_camera(const EngineStatus& status) {
    if (!session_and_state(status)) return nullptr;
    for (const Camera& c : status.session->capabilities.cameras) {
        if (c.id == status.session->state->camera) return &c;
    }
    return nullptr;
}

float least_height(float width, const EngineStatus& status) {
    // Adds up the same parts that preview_layout subtracts: 60 px for the controls row when there
    // is a state, the strip, and a 12 px gap. A change to one of these sums needs the same change
    // in the other, or the preview at this height no longer comes out at kPreviewFloor.
    return kPreviewFloor + (session_and_state(status) ? 60.0f : 0.0f) + strip_reserve(std::max(width, 0.0f)) + 12.0f;
}

PreviewLayout preview_layout(const ImRect& available, const EngineStatus& status, PreviewFit fit) {
    PreviewLayout out;
    const float W = std::max(available.GetWidth(), 0.0f);
    const float H = std::max(available.GetHeight(), 0.0f);
    out.strip_reserve = strip_reserve(W);
    const bool with_state = session_and_state(status);
    // The floor wins over the space available, so in an area shorter than least_height the preview
    // keeps kPreviewFloor and reaches further down than its share.
    out.preview_height =
        std::max(H - (with_state ? 60.0f : 0.0f) - (out.strip_reserve + 12.0f), kPreviewFloor);
    out.output_aspect = output_aspect(status.settings);
    const std::optional<StreamFormat> format =
        status.session ? status.session->stream_format : std::optional<StreamFormat>{};
    out.stream_aspect = stream_aspect(format, out.output_aspect);

    switch (fit) {
        case PreviewFit::FitWidth: out.fit_to_height = false; break;
        case PreviewFit::FitHeight: out.fit_to_height = true; break;
        case PreviewFit::Auto: {
            bool front = false;
            if (with_state) {
                for (const Camera& c : status.session->capabilities.cameras) {
                    if (c.id == status.session->state->camera && c.position == "front") front = true;
                }
            }
            // The format test matters: without a format the stream aspect is the output's, and an
            // upright output alone would then switch Auto to fit height.
            out.fit_to_height = front || (format && out.stream_aspect < 1.0);
            break;
        }
    }

    const float P = out.preview_height;
    const bool picture = status.session && status.session->frames_decoded > 0;
    float bw = 0, bh = 0;
    // The full-width box is used only once a frame has been decoded; until then the box keeps the
    // output's shape, whatever the fit.
    if (out.fit_to_height && picture) {
        bw = W;
        bh = P;
    } else {
        const auto u = static_cast<float>(out.output_aspect);
        // Picks the limiting side so the whole output shape fits. With W = 1280 and a 16:9 output
        // the full width needs 720 px; if P is 540, the height limits and the box is 960x540,
        // centred with 160 px on each side.
        if (P < W / u) {
            bw = P * u;
            bh = P;
        } else {
            bw = W;
            bh = W / u;
        }
    }
    const float left = available.Min.x + (W - bw) * 0.5f;
    out.box = ImRect(left, available.Min.y, left + bw, available.Min.y + bh);
    return out;
}

ImagePlacement image_placement(const PreviewLayout& layout) {
    ImagePlacement p;
    p.rect = layout.box;
    if (!layout.fit_to_height) return p;
    const double u = layout.output_aspect;
    const double a = layout.stream_aspect;
    // The texture is treated as an output-shaped canvas with the stream centred in it, and the uv
    // range cuts away the bars. For a 16:9 output and a 9:16 stream, a / (2u) is about 0.158, so u
    // runs from 0.342 to 0.658. A stream wider than the output is cut at top and bottom instead.
    if (u > a) {
        p.uv0 = ImVec2(static_cast<float>(0.5 - a / (2 * u)), 0);
        p.uv1 = ImVec2(static_cast<float>(0.5 + a / (2 * u)), 1);
    } else {
        p.uv0 = ImVec2(0, static_cast<float>(0.5 - u / (2 * a)));
        p.uv1 = ImVec2(1, static_cast<float>(0.5 + u / (2 * a)));
    }
    const double bw = layout.box.GetWidth();
    const double bh = layout.box.GetHeight();
    // Fits the stream's own shape into the box: in 800x600 an aspect of 0.5625 gives 337.5x600,
    // while an aspect of 2 is limited by the width and gives 800x400.
    const double w = std::min(bw, a * bh);
    const double h = bw < a * bh ? bw / a : bh;
    const ImVec2 c = layout.box.GetCenter();
    p.rect = ImRect(static_cast<float>(c.x - w / 2), static_cast<float>(c.y - h / 2), static_cast<float>(c.x + w / 2),
                    static_cast<float>(c.y + h / 2));
    // Corners are rounded only when the picture spans the box's width; the 1 px tolerance absorbs
    // rounding errors.
    p.rounding = std::fabs(w - bw) < 1.0 ? 14.0f : 0.0f;
    return p;
}

WaitingScreen waiting_screen(const EngineStatus& status) {
    // The order is the priority: a session hides a pending connection, which in turn hides the
    // list of found phones.
    if (status.session) return {"Starting video…", "The first picture is on its way.", false};
    if (status.connecting) {
        return {"Connecting to " + text::escape_control(*status.connecting) + "…", "This takes a second or two.", false};
    }
    if (!status.phones.empty()) {
        return {"Choose a phone", "Pick your phone from the menu at the top to start.", true};
    }
    return {"Waiting for your phone", "Open Vantorel on your phone. Both devices need to be on the same Wi-Fi.", true};
}

float pulse_strength(double seconds) {
    // The sine is moved to 0 to 0.9, and the lower limit keeps the pulse from fading out
    // completely. It starts at 0.45 and repeats about every 2.6 seconds.
    return static_cast<float>(std::clamp((std::sin(2.4 * seconds) * 0.5 + 0.5) * 0.9, 0.15, 0.9));
}

std::string codec_display_name(std::string_view codec) {
    if (codec == "h264") return "H.264";
    std::string out = text::escape_control(codec);
    // toupper is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char first.
    for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

std::string stats_badge_text(const State& state) {
    return fmt::format("{}×{} · {} fps · {} · {:.0f} Mbps", state.width, state.height, state.fps,
                       codec_display_name(state.codec), static_cast<double>(state.bitrate) / 1'000'000.0);
}

std::string camera_badge_text(const CameraStatus& camera, std::optional<std::chrono::steady_clock::duration> recording) {
    const char* word = camera.variant == CameraStatus::Ready ? "LIVE" : "PREVIEW ONLY";
    if (!recording) return word;
    // A negative duration counts as zero. Minutes don't roll over into hours: 75 seconds reads
    // 01:15 and 3700 seconds reads 61:40.
    const auto seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(*recording).count());
    return fmt::format("{} · REC {:02}:{:02}", word, seconds / 60, seconds % 60);
}

std::string fit_label(PreviewFit fit, bool fit_to_height) {
    const char* word = fit_to_height ? "Fit height" : "Fit width";
    if (fit == PreviewFit::Auto) return std::string("Auto · ") + word;
    return word;
}

Latency latency_quality(std::optional<double> r) {
    // NaN fails both comparisons below and would otherwise be graded poor. The limits themselves,
    // 30 and 80 ms, both count as fair.
    if (!r || std::isnan(*r)) return Latency::unknown;
    if (*r < 30.0) return Latency::good;
    if (*r <= 80.0) return Latency::fair;
    return Latency::poor;
}

const char* latency_word(Latency q) {
    switch (q) {
        case Latency::good: return "good";
        case Latency::fair: return "fair";
        case Latency::poor: return "poor";
        case Latency::unknown: break;
    }
    return "not measured yet";
}

int lit_bars(Latency q) {
    switch (q) {
        case Latency::good: return 3;
        case Latency::fair: return 2;
        case Latency::poor: return 1;
        case Latency::unknown: break;
    }
    return 0;
}

std::string latency_text(std::optional<double> r) {
    if (!r || std::isnan(*r)) return "— ms";
    return fmt::format("{:.0f} ms", *r);
}

bool lens_room_for_labels(float width, int chips, float camera_names_width) {
    // Each chip is allowed 112 px, whatever its label measures. Three chips and 200 px of names
    // need 336 + 8 + 200 + 24 = 568 px; in a narrower row the chips show icons only.
    return width >= static_cast<float>(chips) * 112.0f + 8.0f + camera_names_width + 24.0f;
}

}  // namespace vantorel::main
