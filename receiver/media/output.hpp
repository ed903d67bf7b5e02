// The output side: every picture leaves the receiver through a VideoOutput.
// Its hub pipeline takes YUY2 frames into a discarding sink; in the windowed
// program the frames handed on also give the window's preview (RGBA, 640
// wide, at most 20 a second). Beside it runs the virtual-camera pipeline
// chosen by OutputKind: a v4l2 device, a window, or the sink that feeds the
// shared frame section.
#pragma once

#include "core/result.hpp"
#include "receiver/media/effects.hpp"
#include "receiver/media/frame_slots.hpp"
#include "receiver/media/gst.hpp"
#include "receiver/media/preview.hpp"

#include <gst/app/gstappsrc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantorel {

// Where the virtual-camera output goes.
struct OutputKind {
    enum Variant {
        V4l2,    // a v4l2sink on `device`
        Window,  // an on-screen window
        Wincam,  // the sink feeding the shared frame section (as NV12)
        None,    // no virtual-camera pipeline
    };
    Variant variant = None;
    std::string device;  // V4l2 only: the device path

    OutputKind(Variant v = None, std::string device_path = {}) : variant(v), device(std::move(device_path)) {}
    static OutputKind v4l2(std::string device_path) { return {V4l2, std::move(device_path)}; }
    bool operator==(const OutputKind&) const = default;
};

// A running virtual-camera pipeline. Letting it go sets the pipeline to the
// NULL state and releases it.
struct VirtualOutput {
    gst::Pipeline pipeline;
    gst::Ref<GstElement> appsrc;  // its element "src"
};

using MonotonicClock = std::chrono::steady_clock;

// The running output, shared by the engine, every decoder callback built for
// it and (weakly) its keeper. pipeline, appsrc, effects, frames, width,
// height and fps never change after creation.
struct VideoOutput {
    gst::Pipeline pipeline;        // the hub
    gst::Ref<GstElement> appsrc;   // the hub's element "src"
    std::shared_ptr<EffectsSlot> effects;

    // Held for one push into the virtual-camera appsrc, and by
    // set_virtual_output only to take the old pipeline out or put the new
    // one in; never while pushing into the hub, nor while a pipeline starts
    // or stops (the decoder's streaming thread takes it for every frame).
    std::mutex virtual_mutex;
    std::optional<VirtualOutput> virtual_output;
    // Held by set_virtual_output for a whole replacement, so replacements
    // follow one another; never by a push.
    std::mutex replace_mutex;

    std::mutex last_frame_mutex;
    MonotonicClock::time_point last_frame_at;  // last decoded frame handed on

    std::shared_ptr<FrameSlots> frames;  // absent in the console program
    video::PreviewPace preview_pace;

    std::mutex thumbnail_mutex;  // taken before the thumbnail slot's lock
    MonotonicClock::time_point thumbnail_at;  // last thumbnail taken

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    std::atomic<bool> size_warned{false};  // short-frame debug line given

    VideoOutput() = default;
    VideoOutput(const VideoOutput&) = delete;
    VideoOutput& operator=(const VideoOutput&) = delete;
    // The hub stops first, then the virtual-camera pipeline.
    ~VideoOutput();
};

namespace video {

// Largest width or height of any picture the module builds.
inline constexpr uint32_t kMaxPictureSide = 8192;
// The shared frame section holds frames of at most this size.
inline constexpr uint32_t kWincamMaxWidth = 1920;
inline constexpr uint32_t kWincamMaxHeight = 1080;

// A width or height of 0 or above kMaxPictureSide is refused with a clear
// error instead of becoming broken caps, and so is an odd one: YUY2 rows of
// an odd width are padded and NV12 chroma covers pixel pairs, so every frame
// the module makes has even sides.
Status check_size(uint64_t width, uint64_t height);

// "video/x-raw,format=YUY2,width=W,height=H,pixel-aspect-ratio=1/1", with
// ",framerate=F/1" when a rate is given. The size is checked first.
Result<gst::MiniRef<GstCaps>> output_caps(uint32_t width, uint32_t height, std::optional<uint32_t> fps);

// Size of the NV12 frames for the shared frame section: the output size, or
// 1920x1080 when either side is over the limit.
std::pair<uint32_t, uint32_t> wincam_size(uint32_t width, uint32_t height);

// Builds and starts the hub and the virtual-camera pipeline of the kind;
// given frame slots, the frames handed on give the preview. An odd width or
// height (a settings file may hold one) is made even, one pixel less (2 for
// 1), with a warning; the output's width and height are the sizes used.
Result<std::shared_ptr<VideoOutput>> build_output(uint32_t width, uint32_t height, uint32_t fps,
                                                  const OutputKind& kind, std::shared_ptr<EffectsSlot> effects,
                                                  std::shared_ptr<FrameSlots> frames);

// The virtual-camera pipeline of a kind, started; None gives no pipeline.
Result<std::optional<VirtualOutput>> build_virtual_output(const OutputKind& kind, uint32_t width, uint32_t height,
                                                          uint32_t fps);

// Replaces the output's virtual-camera pipeline: the old one is stopped,
// then the new one built and put in. Frames pushed meanwhile go on to the
// hub (and nowhere else). On failure the output is left without one and the
// hub keeps running.
Status set_virtual_output(VideoOutput& output, const OutputKind& kind);

// Hands one YUY2 frame to the virtual-camera pipeline (a new reference) and
// then to the hub. A full or stopped output loses the frame silently. When a
// preview is due, it is made from this frame first.
void push_frame(VideoOutput& output, gst::MiniRef<GstBuffer> buffer);

// push_frame without the preview, for a frame whose preview is made from
// its decoded picture.
void hand_on_frame(VideoOutput& output, gst::MiniRef<GstBuffer> buffer);

// Whether the windowed program's preview is due now: at most 20 a second,
// never while the window is hidden, never in the console program. A true
// answer counts as the preview made.
bool preview_due(VideoOutput& output);

}  // namespace video
}  // namespace vantorel
