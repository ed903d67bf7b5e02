// The idle picture and the output keeper: while no phone frame reaches an
// output for half a second, the keeper pushes a rendered picture ("Vantorel"
// above "Open the app on your phone", on black) so applications never see a
// frozen or empty camera. It also logs errors posted on the output's buses.
#pragma once

#include "core/result.hpp"
#include "receiver/media/gst.hpp"
#include "receiver/media/output.hpp"

#include <cstdint>
#include <memory>

namespace vantorel::video {

inline constexpr auto kIdleAfter = std::chrono::milliseconds(500);
inline constexpr auto kKeeperPeriod = std::chrono::milliseconds(200);

// Font size of the idle text: height / 16, or 12 below 13.
uint32_t idle_font_size(uint32_t height);

// One YUY2 frame at the given size with the idle text, rendered once.
Result<gst::MiniRef<GstBuffer>> render_idle_frame(uint32_t width, uint32_t height);

// A YUY2 frame of black (16, 128, 16, 128 repeated) without timestamps.
gst::MiniRef<GstBuffer> black_frame(uint32_t width, uint32_t height);

// Renders the idle frame (black when that fails, with a warning) and starts
// the keeper thread for the output. Never fails; the thread is not joined
// and ends at its first pass after the output is gone.
void start_output_keeper(const std::shared_ptr<VideoOutput>& output);

// The keeper thread's body.
void output_keeper(std::weak_ptr<VideoOutput> output, gst::MiniRef<GstBuffer> idle_frame, gst::Ref<GstBus> hub_bus);

}  // namespace vantorel::video
