#include "receiver/media/output.hpp"

#include "core/log.hpp"
#include "receiver/media/camera_sink.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace vantorel {

VideoOutput::~VideoOutput() {
    pipeline.reset();
    appsrc.reset();
    virtual_output.reset();
}

namespace video {
namespace {

const log::ModuleLogger logger{"vantorel_receiver::video"};

std::string size_text(uint64_t width, uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

GstFlowReturn write_wincam_frame(GstAppSink* sink, gpointer writer) {
    return wincam::write_frame(sink, **static_cast<std::unique_ptr<wincam::FrameWriter>*>(writer));
}

// The frame writer of the shared frame section becomes the "wincam" sink's
// new-sample callback: one fresh writer per pipeline, living as long as it.
void connect_frame_writer(GstAppSink* wincam_sink) {
    gst::set_new_sample_callback(wincam_sink, &write_wincam_frame, std::make_unique<wincam::FrameWriter>());
}

// Caps of the raw frames, and a bounded internal queue: a pipeline whose
// streaming stopped on an error (a v4l2 device that went away) no longer
// takes frames out of its appsrc, which would otherwise keep every frame
// pushed after it, about 120 MB a second at 1080p30. Two frames are kept and
// the oldest is dropped, like every other queue of the outputs.
Status prepare_appsrc(GstElement* appsrc, uint32_t width, uint32_t height, std::optional<uint32_t> fps) {
    auto caps = output_caps(width, height, fps);
    if (!caps) return std::move(caps).error();
    gst_app_src_set_caps(GST_APP_SRC(appsrc), caps->get());
    g_object_set(appsrc, "max-bytes", guint64{0}, "max-buffers", guint64{2}, nullptr);
    gst_util_set_object_arg(G_OBJECT(appsrc), "leaky-type", "downstream");
    return {};
}

Status check_range(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        return Error("picture size " + size_text(width, height) + " is out of range (1 to " +
                     std::to_string(kMaxPictureSide) + " pixels a side)");
    }
    return {};
}

// An odd side made even: one pixel less, or 2 for 1.
uint32_t even_side(uint32_t side) { return side == 1 ? 2 : side & ~uint32_t{1}; }

void push_into(GstElement* appsrc, GstBuffer* buffer) {
    // Takes the reference; a flushing or ended appsrc just drops the frame.
    (void)gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
}

}  // namespace

Status check_size(uint64_t width, uint64_t height) {
    if (auto st = check_range(width, height); !st) return st;
    if (width % 2 != 0 || height % 2 != 0) {
        return Error("picture size " + size_text(width, height) +
                     " has an odd side (frames need an even width and height)");
    }
    return {};
}

Result<gst::MiniRef<GstCaps>> output_caps(uint32_t width, uint32_t height, std::optional<uint32_t> fps) {
    if (auto st = check_size(width, height); !st) return std::move(st).error();
    if (auto st = gst::init(); !st) return std::move(st).error();
    std::string text = "video/x-raw,format=YUY2,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                       ",pixel-aspect-ratio=1/1";
    if (fps) text += ",framerate=" + std::to_string(*fps) + "/1";
    gst::MiniRef<GstCaps> caps(gst_caps_from_string(text.c_str()));
    if (!caps) return Error("bad caps: " + text);
    return caps;
}

std::pair<uint32_t, uint32_t> wincam_size(uint32_t width, uint32_t height) {
    if (width <= kWincamMaxWidth && height <= kWincamMaxHeight) return {width, height};
    return {kWincamMaxWidth, kWincamMaxHeight};
}

Result<std::optional<VirtualOutput>> build_virtual_output(const OutputKind& kind, uint32_t width, uint32_t height,
                                                          uint32_t fps) {
    std::string sink;
    switch (kind.variant) {
        case OutputKind::None:
            return std::optional<VirtualOutput>{};
        case OutputKind::V4l2:
            // The device path is set as a property below, never pasted into
            // the description, so no text of it can add elements.
            sink = "v4l2sink name=v4l2 sync=false";
            break;
        case OutputKind::Window:
            sink = "videoconvert ! autovideosink sync=false";
            break;
        case OutputKind::Wincam: {
            const auto [w, h] = wincam_size(width, height);
            // The frames stay YUY2 (scaled down when over the section's
            // size); the frame writer packs them as NV12 straight into the
            // section's slot, taking each chroma pair of the upper row of
            // two as it is. That is the bytes videoconvert chroma-mode=none
            // gives, in one pass instead of a conversion and a copy.
            sink = "videoscale ! video/x-raw,format=YUY2,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
                   " ! appsink name=wincam sync=false max-buffers=1 drop=true";
            break;
        }
    }
    if (auto st = check_size(width, height); !st) return std::move(st).error();
    // The appsrc's own bounded queue (two frames, the oldest dropped) and
    // streaming thread stand between the decoder and a slow sink; a queue
    // behind it would only add a second thread hand-over to every frame.
    auto parsed = gst::parse_pipeline("appsrc name=src is-live=true format=time do-timestamp=true ! " + sink);
    if (!parsed) return std::move(parsed).error();
    VirtualOutput out;
    out.pipeline.reset(parsed->release());

    auto src = gst::find_appsrc(out.pipeline.get());
    if (!src) return std::move(src).error();
    out.appsrc = std::move(*src);
    if (auto st = prepare_appsrc(out.appsrc.get(), width, height, fps); !st) return std::move(st).error();

    if (kind.variant == OutputKind::V4l2) {
        auto v4l2 = gst::find_element(out.pipeline.get(), "v4l2");
        if (v4l2) g_object_set(v4l2.get(), "device", kind.device.c_str(), nullptr);
    }
    if (auto wincam = gst::find_element(out.pipeline.get(), "wincam"); wincam && GST_IS_APP_SINK(wincam.get())) {
        connect_frame_writer(GST_APP_SINK(wincam.get()));
    }
    if (auto st = gst::play(out.pipeline.get(), "the virtual camera"); !st) return std::move(st).error();
    return std::optional<VirtualOutput>(std::move(out));
}

Result<std::shared_ptr<VideoOutput>> build_output(uint32_t width, uint32_t height, uint32_t fps,
                                                  const OutputKind& kind, std::shared_ptr<EffectsSlot> effects,
                                                  std::shared_ptr<FrameSlots> frames) {
    if (auto st = check_range(width, height); !st) return std::move(st).error();
    if (even_side(width) != width || even_side(height) != height) {
        const uint32_t asked_width = width, asked_height = height;
        width = even_side(width);
        height = even_side(height);
        logger()->warn("output size {} has an odd side; using {}", size_text(asked_width, asked_height),
                       size_text(width, height));
    }
    if (frames) {
        const uint64_t ph = preview_height(width, height);
        if (ph > kMaxPictureSide) {
            return Error("picture size " + size_text(width, height) + " is out of range (its preview would be " +
                         size_text(kPreviewWidth, ph) + ")");
        }
    }
    // The appsrc's own bounded queue and streaming thread stand between the
    // pushing thread and the sink, as in the virtual-camera pipeline.
    auto parsed =
        gst::parse_pipeline("appsrc name=src is-live=true format=time do-timestamp=true ! fakesink sync=false");
    if (!parsed) return std::move(parsed).error();

    auto output = std::make_shared<VideoOutput>();
    output->pipeline.reset(parsed->release());
    auto src = gst::find_appsrc(output->pipeline.get());
    if (!src) return std::move(src).error();
    output->appsrc = std::move(*src);
    if (auto st = prepare_appsrc(output->appsrc.get(), width, height, fps); !st) return std::move(st).error();
    if (auto st = gst::play(output->pipeline.get(), "output pipeline"); !st) return std::move(st).error();

    auto virtual_output = build_virtual_output(kind, width, height, fps);
    if (!virtual_output) return std::move(virtual_output).error();

    const auto now = MonotonicClock::now();
    output->effects = std::move(effects);
    output->virtual_output = std::move(*virtual_output);
    output->last_frame_at = now - std::chrono::milliseconds(500);
    output->frames = std::move(frames);
    output->thumbnail_at = now - std::chrono::milliseconds(200);
    output->width = width;
    output->height = height;
    output->fps = fps;
    return output;
}

Status set_virtual_output(VideoOutput& output, const OutputKind& kind) {
    std::lock_guard replacing(output.replace_mutex);
    // Starting and stopping a pipeline can take long (a window sink waits
    // for its display, a device for its driver), so both happen outside the
    // lock every pushed frame takes. The old pipeline stops before the new
    // one starts: the two may want the same device or section.
    std::optional<VirtualOutput> old;
    {
        std::lock_guard lock(output.virtual_mutex);
        old = std::exchange(output.virtual_output, std::nullopt);
    }
    old.reset();
    auto built = build_virtual_output(kind, output.width, output.height, output.fps);
    if (!built) return std::move(built).error();
    std::lock_guard lock(output.virtual_mutex);
    output.virtual_output = std::move(*built);
    return {};
}

bool preview_due(VideoOutput& output) {
    if (!output.frames) return false;
    const bool paused = output.frames->preview_paused.load(std::memory_order_relaxed);
    return output.preview_pace.due(paused, MonotonicClock::now());
}

void push_frame(VideoOutput& output, gst::MiniRef<GstBuffer> buffer) {
    if (!buffer) return;
    // Made before the frame is handed on, so the outputs hold the only
    // references to it: these are the idle picture's frames, which wait
    // for nothing.
    if (preview_due(output)) {
        GstVideoInfo info;
        gst_video_info_set_format(&info, GST_VIDEO_FORMAT_YUY2, output.width, output.height);
        const gst::PictureMap picture(buffer.get(), info);
        if (picture.ok()) {
            store_preview(*output.frames, make_preview(picture.rows(), output.width, output.height, picture.stride(),
                                                       preview_colours(info)));
        }
    }
    hand_on_frame(output, std::move(buffer));
}

void hand_on_frame(VideoOutput& output, gst::MiniRef<GstBuffer> buffer) {
    if (!buffer) return;
    {
        std::lock_guard lock(output.virtual_mutex);
        if (output.virtual_output) push_into(output.virtual_output->appsrc.get(), gst_buffer_ref(buffer.get()));
    }
    push_into(output.appsrc.get(), buffer.release());
}

}  // namespace video
}  // namespace vantorel
