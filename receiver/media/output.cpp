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

// Holds the preview branch to its rate. videorate alone keeps a grid from the
// start of the stream, so after a slow stretch (the idle picture comes five
// times a second) it lets every frame through until its grid catches up,
// for a minute after a long wait. This pacer lets a frame pass when it is at
// least on the next grid step and starts the grid afresh after a pause.
// While the preview is paused frames are dropped here, before the branch's
// scaling and conversion; the branch's first frame always passes, since its
// sink must preroll before the pipeline (and with it the virtual camera's
// feed) can play.
struct PreviewPacer {
    std::shared_ptr<FrameSlots> frames;
    GstClockTime next = GST_CLOCK_TIME_NONE;
    bool passed_any = false;

    static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer self_ptr) {
        auto& self = *static_cast<PreviewPacer*>(self_ptr);
        if (self.passed_any && self.frames->preview_paused.load(std::memory_order_relaxed)) {
            self.next = GST_CLOCK_TIME_NONE;
            return GST_PAD_PROBE_DROP;
        }
        const GstClockTime ts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
        if (!GST_CLOCK_TIME_IS_VALID(ts)) return GST_PAD_PROBE_OK;
        constexpr GstClockTime kPeriod = GST_SECOND / kPreviewRate;
        if (GST_CLOCK_TIME_IS_VALID(self.next) && ts < self.next) return GST_PAD_PROBE_DROP;
        const bool behind = !GST_CLOCK_TIME_IS_VALID(self.next) || ts > self.next + kPeriod;
        self.next = (behind ? ts : self.next) + kPeriod;
        self.passed_any = true;
        return GST_PAD_PROBE_OK;
    }
};

void pace_preview(GstElement* hub, std::shared_ptr<FrameSlots> frames) {
    auto rate = gst::find_by_factory(hub, "videorate");
    if (!rate) return;
    gst::Ref<GstPad> pad(gst_element_get_static_pad(rate.get(), "sink"));
    gst::add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &PreviewPacer::on_buffer,
                   PreviewPacer{std::move(frames)});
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

uint64_t preview_height(uint32_t width, uint32_t height) {
    uint64_t h = uint64_t{height} * kPreviewWidth / std::max<uint64_t>(width, 1);
    if (h < 3) h = 2;
    return h & ~uint64_t{1};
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
    std::string preview;
    if (frames) {
        const uint64_t ph = preview_height(width, height);
        if (ph > kMaxPictureSide) {
            return Error("picture size " + size_text(width, height) + " is out of range (its preview would be " +
                         size_text(kPreviewWidth, ph) + ")");
        }
        preview = "t. ! queue max-size-buffers=1 leaky=downstream ! videorate drop-only=true max-rate=" +
                  std::to_string(kPreviewRate) + " ! videoscale ! videoconvert ! video/x-raw,format=RGBA,width=" +
                  std::to_string(kPreviewWidth) + ",height=" + std::to_string(ph) +
                  " ! appsink name=preview sync=false max-buffers=1 drop=true";
    }
    auto parsed = gst::parse_pipeline(
        "appsrc name=src is-live=true format=time do-timestamp=true ! tee name=t t. ! queue max-size-buffers=2 "
        "leaky=downstream ! fakesink sync=false " +
        preview);
    if (!parsed) return std::move(parsed).error();

    auto output = std::make_shared<VideoOutput>();
    output->pipeline.reset(parsed->release());
    if (frames) {
        auto sink = gst::find_element(output->pipeline.get(), "preview");
        if (!sink || !GST_IS_APP_SINK(sink.get())) return Error("output pipeline has no preview appsink");
        install_preview_callback(GST_APP_SINK(sink.get()), frames);
        pace_preview(output->pipeline.get(), frames);
    }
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

void push_frame(VideoOutput& output, gst::MiniRef<GstBuffer> buffer) {
    if (!buffer) return;
    {
        std::lock_guard lock(output.virtual_mutex);
        if (output.virtual_output) push_into(output.virtual_output->appsrc.get(), gst_buffer_ref(buffer.get()));
    }
    push_into(output.appsrc.get(), buffer.release());
}

}  // namespace video
}  // namespace vantorel
