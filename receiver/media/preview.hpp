// The window's preview picture: RGBA, 640 wide, made at most twenty times a
// second from the frames the outputs take, and none while nobody can see it.
// It is made on the thread that hands the frame on, from the small picture:
// the decoded I420 frame is scaled down first, then the look and the colour
// conversion touch a ninth of the pixels.
#pragma once

#include "receiver/media/convert.hpp"
#include "receiver/media/effects.hpp"
#include "receiver/media/frame_slots.hpp"

#include <gst/video/video.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace vantorel::video {

inline constexpr uint32_t kPreviewWidth = 640;
inline constexpr uint32_t kPreviewRate = 20;

// Height of the 640-wide preview: height x 640 / width, at least 2, even.
uint64_t preview_height(uint32_t width, uint32_t height);

// How the preview's YUV turns into RGB: the matrix and range of the frames'
// caps (GStreamer fills in BT.709 for HD and BT.601 below when caps say
// nothing). BT.709 and BT.2020 have their own; any other matrix is taken
// as BT.601.
struct PreviewColours {
    GstVideoColorMatrix matrix = GST_VIDEO_COLOR_MATRIX_BT709;
    bool full_range = false;
};
PreviewColours preview_colours(const GstVideoInfo& info);

// The preview of a picture: scaled to 640 x preview_height with a box
// filter, the tables (when given and not the identity) applied to the small
// picture, then converted to RGBA. Empty data when the picture is smaller
// than 2x2.
VideoFrame make_preview(const I420Picture& picture, const EffectTables* tables, const PreviewColours& colours);

// The same for a YUY2 picture (the idle picture), rows `stride` bytes
// apart, without a look.
VideoFrame make_preview(std::span<const uint8_t> yuy2, uint32_t width, uint32_t height, size_t stride,
                        const PreviewColours& colours);

// Holds the preview to its rate: a frame is due when it comes at least on the
// next step of a 50 ms grid, and the grid starts afresh after a pause or a
// slow stretch (the idle picture comes five times a second), so a phone's
// frames afterwards are not all let through to catch it up. Nothing is due
// while paused. Safe to ask from several threads.
class PreviewPace {
public:
    using Clock = std::chrono::steady_clock;

    bool due(bool paused, Clock::time_point now);

private:
    std::mutex mutex_;
    std::optional<Clock::time_point> next_;
};

}  // namespace vantorel::video
