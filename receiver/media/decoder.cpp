#include "receiver/media/decoder.hpp"

#include "core/handover.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "receiver/media/convert.hpp"
#include "receiver/media/effects.hpp"
#include "receiver/media/preview.hpp"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace vantorel {
namespace {

const log::ModuleLogger logger{"vantorel_receiver::video"};

constexpr auto kThumbnailEvery = std::chrono::milliseconds(200);

// Microseconds as buffer nanoseconds, saturating below the "no time" value
// (a frame about 584 years past the first one is the first frame's limit).
GstClockTime to_clock_time(uint64_t us) {
    constexpr uint64_t kMaxUs = (GST_CLOCK_TIME_NONE - 1) / 1000;
    return us > kMaxUs ? GST_CLOCK_TIME_NONE - 1 : us * 1000;
}

// How much waits in the decoder's appsrc.
struct Backlog {
    guint64 frames = 0;
    guint64 bytes = 0;

    bool has_room_for(size_t size) const {
        return frames == 0 ||
               (frames < video::kMaxQueuedFrames && bytes + size <= video::kMaxQueuedBytes);
    }
};

Backlog backlog_of(GstElement* appsrc) {
    Backlog backlog;
    g_object_get(appsrc, "current-level-buffers", &backlog.frames, "current-level-bytes", &backlog.bytes, nullptr);
    return backlog;
}

// Empties the appsrc's queue at once. The flush also resets the parser and
// the decoder, which suits the keyframe that follows; it waits for the frame
// being decoded, if any.
uint64_t discard_backlog(GstElement* appsrc) {
    gst_element_send_event(appsrc, gst_event_new_flush_start());
    // The streaming thread takes nothing more out of the queue now.
    const uint64_t discarded = backlog_of(appsrc).frames;
    gst_element_send_event(appsrc, gst_event_new_flush_stop(FALSE));
    return discarded;
}

// Marks the first frame out of the decoder element, and goes.
GstPadProbeReturn note_decoded(GstPad*, GstPadProbeInfo*, gpointer flag) {
    (*static_cast<std::shared_ptr<std::atomic<bool>>*>(flag))->store(true);
    return GST_PAD_PROBE_REMOVE;
}

}  // namespace

Result<Decoder::Pushed> Decoder::push(std::span<const uint8_t> data, uint64_t pts_us, bool keyframe) {
    // A decoder that already failed is neither fed nor flushed: its streaming
    // thread has stopped, and the caller replaces it.
    if (auto text = gst::take_bus_error(bus.get())) return Error(*text);
    Pushed pushed;
    // Only this thread adds to the queue, so the room seen here can only grow
    // until the frame is in.
    const Backlog backlog = backlog_of(appsrc.get());
    const bool room = backlog.has_room_for(data.size());
    const bool decoded = decoded_any->load();
    if (keyframe && (room || decoded)) {
        if ((dropping || !room) && decoded && backlog.frames > 0) pushed.discarded = discard_backlog(appsrc.get());
        dropping = false;
    } else if (dropping || !room) {
        pushed.dropped = true;
        // A keyframe is dropped only before anything was decoded; the phone
        // is asked for another one.
        pushed.keyframe_wanted = !dropping || keyframe;
        if (!dropping) {
            dropping = true;
            if (!std::exchange(behind_warned, true)) {
                logger()->warn("decoding falls behind ({} frames, {} bytes waiting); dropping frames up to the next "
                               "keyframe",
                               backlog.frames, backlog.bytes);
            } else {
                logger()->debug("decoding falls behind again; dropping frames up to the next keyframe");
            }
        }
    }
    if (!pushed.dropped) {
        if (!base_pts) base_pts = pts_us;
        GstBuffer* buffer = data.empty() ? gst_buffer_new() : gst_buffer_new_memdup(data.data(), data.size());
        GST_BUFFER_PTS(buffer) = pts_us < *base_pts ? 0 : to_clock_time(pts_us - *base_pts);
        if (!keyframe) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc.get()), buffer);
        if (flow < GST_FLOW_OK) return Error("decoder rejected frame: " + std::string(video::flow_error_debug(flow)));
    }
    if (auto text = gst::take_bus_error(bus.get())) return Error(*text);
    return pushed;
}

namespace video {

Result<DecoderElements> decoder_elements(std::string_view codec, bool hw_decode, const FactoryAvailable& available) {
    DecoderElements elements;
    std::array<std::string_view, 2> hardware;
    if (codec == "h264") {
        elements = {"h264parse", "avdec_h264", "video/x-h264"};
        hardware = {"vah264dec", "vaapih264dec"};
    } else if (codec == "hevc") {
        elements = {"h265parse", "avdec_h265", "video/x-h265"};
        hardware = {"vah265dec", "vaapih265dec"};
    } else {
        return Error("unsupported codec: " + text::escape_control(codec));
    }
    if (hw_decode) {
        const auto found = std::find_if(hardware.begin(), hardware.end(), available);
        if (found != hardware.end()) {
            elements.decoder = *found;
        } else {
            logger()->warn("{} or {} not available, falling back to {}", hardware[0], hardware[1], elements.decoder);
        }
    }
    return elements;
}

Result<DecoderElements> decoder_elements(std::string_view codec, bool hw_decode) {
    return decoder_elements(codec, hw_decode, [](std::string_view name) {
        const gst::Ref<GstElementFactory> factory(gst_element_factory_find(std::string(name).c_str()));
        return factory != nullptr;
    });
}

std::string_view flip_method(uint32_t rotation, bool mirror) {
    switch (rotation) {
        case 90: return mirror ? "upper-left-diagonal" : "clockwise";
        case 180: return mirror ? "vertical-flip" : "rotate-180";
        case 270: return mirror ? "upper-right-diagonal" : "counterclockwise";
        default: return mirror ? "horizontal-flip" : "none";
    }
}

// The software decoders keep their threading defaults on purpose: with a
// live appsrc in front they pick slice threading, one thread per core.
// Frame threading would hold back one frame per thread (measured: about
// 235 ms at 1080p30 on 8 cores, against 3 ms), and a single thread decodes
// a 1080p frame about 40% slower.
//
// The pipeline ends in I420 at the output size (what the software decoders
// give, so the last videoconvert passes it through); the appsink callback
// turns it into YUY2 with the look in one pass (video::i420_to_yuy2). That
// replaced a videoconvert to YUY2 followed by a separate look pass over the
// whole frame: the same bytes, one read and one write fewer.
//
// An upright, unmirrored stream has no videoflip at all: even with nothing
// to turn it cost about 0.1 ms a 1080p frame.
//
// A hardware decoder may hand out frames in GPU memory (VAMemory, a
// VASurface) that videoconvert and videoflip cannot read; caps without a
// memory feature mean system memory, so the filter after it makes it map
// its frames into ordinary buffers (both VA decoders offer that).
std::string decoder_description(const DecoderElements& elements, std::string_view flip) {
    const bool software = elements.decoder.starts_with("avdec_");
    return "appsrc name=src is-live=true format=time ! " + elements.parser + " ! " + elements.decoder +
           (software ? "" : " ! video/x-raw") + " ! videoconvert ! " +
           (flip == "none" ? std::string() : "videoflip method=" + std::string(flip) + " ! ") +
           "videoscale add-borders=true ! videoconvert ! appsink name=sink sync=false max-buffers=2 drop=true";
}

namespace {

// The appsink's caps: I420 at the output size.
Result<gst::MiniRef<GstCaps>> decoded_caps(uint32_t width, uint32_t height) {
    auto caps = output_caps(width, height, std::nullopt);
    if (!caps) return caps;
    gst_caps_set_simple(caps->get(), "format", G_TYPE_STRING, "I420", nullptr);
    return caps;
}

}  // namespace

Result<Decoder> build_decoder(const StreamFormat& format, std::shared_ptr<VideoOutput> output, bool hw_decode) {
    if (auto st = gst::init(); !st) return std::move(st).error();
    auto elements = decoder_elements(format.codec, hw_decode);
    if (!elements) return std::move(elements).error();
    const std::string_view method = flip_method(format.rotation, format.mirror);
    auto parsed = gst::parse_pipeline(decoder_description(*elements, method));
    if (!parsed) return std::move(parsed).error();

    Decoder decoder;
    decoder.pipeline.reset(parsed->release());
    // GStreamer 1.22.0 drops a "method" given in a launch description (the
    // element's default direction overrides it while it is constructed), so
    // the method is set once more on the built element.
    if (auto flip = gst::find_by_factory(decoder.pipeline.get(), "videoflip")) {
        gst_util_set_object_arg(G_OBJECT(flip.get()), "method", std::string(method).c_str());
    }
    auto src = gst::find_appsrc(decoder.pipeline.get());
    if (!src) return std::move(src).error();
    const std::string input_caps = elements->input_media_type + ",stream-format=byte-stream,alignment=au";
    gst::MiniRef<GstCaps> caps(gst_caps_from_string(input_caps.c_str()));
    if (!caps) return Error("bad input caps");
    gst_app_src_set_caps(GST_APP_SRC(src->get()), caps.get());
    decoder.appsrc = std::move(*src);
    if (auto element = gst::find_by_factory(decoder.pipeline.get(), elements->decoder)) {
        gst::Ref<GstPad> pad(gst_element_get_static_pad(element.get(), "src"));
        if (pad) gst::add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &note_decoded, decoder.decoded_any);
    }

    auto sink = gst::find_element(decoder.pipeline.get(), "sink");
    if (!sink || !GST_IS_APP_SINK(sink.get())) return Error("decoder pipeline has no appsink");
    auto raw_caps = decoded_caps(output->width, output->height);
    if (!raw_caps) return std::move(raw_caps).error();
    gst_app_sink_set_caps(GST_APP_SINK(sink.get()), raw_caps->get());
    handle_decoded_frames(sink.get(), std::move(output));

    decoder.bus.reset(gst_element_get_bus(decoder.pipeline.get()));
    if (!decoder.bus) return Error("pipeline has no bus");
    if (auto st = gst::play(decoder.pipeline.get(), "decoder"); !st) return std::move(st).error();
    logger()->info("decoding {} {}x{} @ {} fps with {}", text::escape_control(format.codec), format.width,
                   format.height, format.fps, elements->decoder);
    return decoder;
}

std::string_view flow_error_debug(GstFlowReturn flow) {
    switch (flow) {
        case GST_FLOW_NOT_LINKED: return "NotLinked";
        case GST_FLOW_FLUSHING: return "Flushing";
        case GST_FLOW_EOS: return "Eos";
        case GST_FLOW_NOT_NEGOTIATED: return "NotNegotiated";
        case GST_FLOW_NOT_SUPPORTED: return "NotSupported";
        case GST_FLOW_CUSTOM_ERROR: return "CustomError";
        case GST_FLOW_CUSTOM_ERROR_1: return "CustomError1";
        case GST_FLOW_CUSTOM_ERROR_2: return "CustomError2";
        default: return "Error";
    }
}

namespace {

// The layout of the frames handed on: packed YUY2 at the output size, whole
// (they come from the pool).
GstVideoInfo frame_info(const VideoOutput& output) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_YUY2, output.width, output.height);
    return info;
}

bool thumbnail_due(VideoOutput& output, MonotonicClock::time_point now) {
    std::lock_guard lock(output.thumbnail_mutex);
    return now > output.thumbnail_at && now - output.thumbnail_at >= kThumbnailEvery;
}

void keep_thumbnail(VideoOutput& output, GstBuffer* buffer) {
    std::lock_guard lock(output.thumbnail_mutex);
    const auto now = MonotonicClock::now();
    const auto since = now > output.thumbnail_at ? now - output.thumbnail_at : MonotonicClock::duration::zero();
    if (since < kThumbnailEvery) return;
    output.thumbnail_at = now;
    VideoFrame thumbnail;
    thumbnail.width = effects::kThumbnailWidth;
    thumbnail.height = effects::thumbnail_height(output.width, output.height);
    const gst::PictureMap picture(buffer, frame_info(output));
    if (!picture.ok()) return;
    thumbnail.data = effects::downscale_yuy2(picture.rows(), output.width, output.height, picture.stride());
    store_thumbnail(*output.frames, std::move(thumbnail));
}

std::shared_ptr<const EffectTables> current_tables(const VideoOutput& output) {
    return output.effects ? output.effects->tables() : nullptr;
}

// Applies the current look in place to a whole YUY2 frame; returns the
// buffer, which may have been replaced to make it writable.
GstBuffer* apply_effects(VideoOutput& output, GstBuffer* buffer) {
    const std::shared_ptr<const EffectTables> tables = current_tables(output);
    if (!tables || tables->identity) return buffer;
    buffer = gst_buffer_make_writable(buffer);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return buffer;
    effects::apply_tables(*tables, {map.data, map.size});
    gst_buffer_unmap(buffer, &map);
    return buffer;
}

void serve_snapshot(VideoOutput& output, GstBuffer* buffer) {
    if (!output.frames->snapshot_requested.exchange(false)) return;
    SnapshotFrame frame;
    frame.width = output.width;
    frame.height = output.height;
    const gst::PictureMap picture(buffer, frame_info(output));
    if (!picture.ok()) return;
    frame.data = picture.packed();
    std::lock_guard lock(output.frames->snapshot_mutex);
    output.frames->snapshot = std::move(frame);
}

// The "format" field of a sample's caps; empty when they have none.
std::string_view frame_format(const GstCaps* caps) {
    if (caps == nullptr || gst_caps_get_size(caps) == 0) return {};
    const gchar* format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
    return format != nullptr ? std::string_view(format) : std::string_view();
}

// A pool of YUY2 frames at the output size: the frames handed to the outputs
// come back to it once every output let them go, so steady streaming
// allocates nothing. It grows to the number of frames the outputs' bounded
// queues hold at once.
class FramePool {
public:
    FramePool(uint32_t width, uint32_t height) : bytes_(size_t{width} * height * 2) {
        pool_.reset(gst_buffer_pool_new());
        GstStructure* config = gst_buffer_pool_get_config(pool_.get());
        gst_buffer_pool_config_set_params(config, nullptr, static_cast<guint>(bytes_), 2, 0);
        active_ = gst_buffer_pool_set_config(pool_.get(), config) && gst_buffer_pool_set_active(pool_.get(), TRUE);
    }
    ~FramePool() {
        if (active_) gst_buffer_pool_set_active(pool_.get(), FALSE);
    }
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    gst::MiniRef<GstBuffer> acquire() {
        GstBuffer* buffer = nullptr;
        if (active_ && gst_buffer_pool_acquire_buffer(pool_.get(), &buffer, nullptr) == GST_FLOW_OK) {
            return gst::MiniRef<GstBuffer>(buffer);
        }
        return gst::MiniRef<GstBuffer>(gst_buffer_new_allocate(nullptr, bytes_, nullptr));
    }

private:
    size_t bytes_;
    gst::Ref<GstBufferPool> pool_;
    bool active_ = false;
};

// The appsink callback's state.
struct DecodedFrameSink {
    std::shared_ptr<VideoOutput> output;
    std::unique_ptr<FramePool> pool;
    bool format_warned = false;  // the debug line for frames other than I420 given
};

// A decoded frame mapped as an I420 picture of the output size, for as long
// as this lives.
class DecodedPicture {
public:
    DecodedPicture(GstBuffer* buffer, uint32_t width, uint32_t height) {
        GstVideoInfo info;
        gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
        mapped_ = gst_video_frame_map(&frame_, &info, buffer, GST_MAP_READ);
        if (!mapped_) return;
        const auto plane = [&](int i) { return static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, i)); };
        const auto stride = [&](int i) { return static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, i)); };
        picture_ = {plane(0), plane(1), plane(2), stride(0), stride(1), stride(2), width, height};
    }
    ~DecodedPicture() {
        if (mapped_) gst_video_frame_unmap(&frame_);
    }
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;

    bool ok() const { return mapped_; }
    const I420Picture& picture() const { return picture_; }

private:
    GstVideoFrame frame_{};
    bool mapped_ = false;
    I420Picture picture_;
};

// The YUY2 frame of a decoded I420 picture, with the thumbnail taken (before
// the look) when one is due and the look applied.
gst::MiniRef<GstBuffer> convert_decoded(DecodedFrameSink& sink, const I420Picture& picture,
                                        const EffectTables* tables) {
    VideoOutput& output = *sink.output;
    if (!sink.pool) sink.pool = std::make_unique<FramePool>(output.width, output.height);
    gst::MiniRef<GstBuffer> frame = sink.pool->acquire();
    GstMapInfo map;
    if (!frame || !gst_buffer_map(frame.get(), &map, GST_MAP_WRITE)) return nullptr;
    // A pooled frame comes back once the outputs' threads let it go.
    const void* memory = map.data;
    handover::taken_over(memory);
    const bool thumbnail = output.frames && thumbnail_due(output, MonotonicClock::now());
    i420_to_yuy2(picture, map.data, size_t{output.width} * 2, thumbnail ? nullptr : tables);
    gst_buffer_unmap(frame.get(), &map);
    if (thumbnail) {
        keep_thumbnail(output, frame.get());
        frame.reset(apply_effects(output, frame.release()));
    }
    handover::handed_over(memory);
    // The output appsrcs stamp each frame on arrival.
    GST_BUFFER_PTS(frame.get()) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(frame.get()) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(frame.get()) = GST_CLOCK_TIME_NONE;
    return frame;
}

// The preview's colours from the decoded frames' caps; the output size's
// defaults when they cannot be read.
PreviewColours decoded_colours(const GstCaps* caps, const VideoOutput& output) {
    GstVideoInfo info;
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) {
        gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, output.width, output.height);
    }
    return preview_colours(info);
}

}  // namespace

GstFlowReturn on_decoded_frame(GstAppSink* appsink, gpointer user_data) {
    auto& sink = *static_cast<DecodedFrameSink*>(user_data);
    VideoOutput& output = *sink.output;
    gst::MiniRef<GstSample> sample(gst_app_sink_pull_sample(appsink));
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* decoded = gst_sample_get_buffer(sample.get());
    if (decoded == nullptr) return GST_FLOW_OK;
    // The sink's caps admit only I420; a frame in any other format is a
    // fault upstream, and its bytes are nothing the outputs could show.
    GstCaps* caps = gst_sample_get_caps(sample.get());
    if (const std::string_view format = frame_format(caps); format != "I420") {
        if (!std::exchange(sink.format_warned, true)) {
            logger()->debug("decoded frame in format {} is no I420; dropped", format.empty() ? "(none)" : format);
        }
        return GST_FLOW_OK;
    }
    const DecodedPicture picture(decoded, output.width, output.height);
    if (!picture.ok()) {
        if (!output.size_warned.exchange(true)) {
            logger()->debug("decoded frame of {} bytes is no {}x{} picture; dropped", gst_buffer_get_size(decoded),
                            output.width, output.height);
        }
        return GST_FLOW_OK;
    }
    const auto tables = current_tables(output);
    gst::MiniRef<GstBuffer> buffer = convert_decoded(sink, picture.picture(), tables.get());
    if (!buffer) return GST_FLOW_OK;
    if (output.frames) serve_snapshot(output, buffer.get());
    {
        std::lock_guard lock(output.last_frame_mutex);
        output.last_frame_at = MonotonicClock::now();
    }
    const bool preview = preview_due(output);
    hand_on_frame(output, std::move(buffer));
    // The preview comes from the decoded picture, scaled down before the
    // look and the colour conversion touch it, and after the frame went on,
    // so it adds nothing to the frame's way out.
    if (preview) {
        store_preview(*output.frames, make_preview(picture.picture(), tables.get(), decoded_colours(caps, output)));
    }
    return GST_FLOW_OK;
}

void handle_decoded_frames(GstElement* appsink, std::shared_ptr<VideoOutput> output) {
    gst::set_new_sample_callback(GST_APP_SINK(appsink), &on_decoded_frame,
                                 DecodedFrameSink{std::move(output), nullptr});
}

}  // namespace video
}  // namespace vantorel
