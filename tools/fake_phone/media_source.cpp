/*
 * Makes the media that the simulated phone streams. VideoSource runs a GStreamer pipeline from a
 * test pattern through an encoder to an appsink, and next pulls one encoded frame at a time,
 * copies it out and counts its time from the first frame. encode_frames drives the same path for a
 * fixed number of frames. AudioTone needs no pipeline: it computes sine samples and takes its
 * times from a running sample position, which skip also moves.
 */
#include "tools/fake_phone/media_source.hpp"

#include <gst/video/video.h>

#include <cmath>
#include <numbers>

namespace vantorel::fake_phone {

// GStreamer wants a pipeline stopped before its last reference goes. This also covers a source
// that start gives up halfway.
VideoSource::~VideoSource() { gst::stop(pipeline_.get()); }

Result<VideoSource> VideoSource::start(const VideoSourceOptions& o) {
    // Needed because the choice below takes anything but h264 as HEVC.
    if (o.codec != "h264" && o.codec != "hevc") return Error("unsupported codec: " + o.codec);
    if (o.width == 0 || o.height == 0 || o.fps == 0) return Error("size and frame rate must not be 0");
    // alignment=au puts one whole access unit in each buffer, which next relies on when it turns
    // one sample into one unit.
    const std::string encoder =
        o.codec == "h264"
            ? "x264enc name=enc tune=zerolatency speed-preset=ultrafast bframes=0 ! "
              "video/x-h264,stream-format=byte-stream,alignment=au"
            : "x265enc name=enc tune=zerolatency speed-preset=ultrafast ! "
              "video/x-h265,stream-format=byte-stream,alignment=au";
    // sync=false hands frames over as soon as they are encoded. When 8 are waiting, the sink
    // blocks the encoder, so a slow reader costs neither frames nor growing memory.
    const std::string description =
        "videotestsrc name=src ! video/x-raw,format=I420,width=" + std::to_string(o.width) +
        ",height=" + std::to_string(o.height) + ",framerate=" + std::to_string(o.fps) + "/1 ! " + encoder +
        " ! appsink name=sink sync=false max-buffers=8";
    auto pipeline = gst::parse_launch(description);
    if (!pipeline) return std::move(pipeline).error();
    VideoSource source;
    source.pipeline_ = std::move(*pipeline);

    auto src = gst::element_by_name(source.pipeline_.get(), "src");
    auto enc = gst::element_by_name(source.pipeline_.get(), "enc");
    auto sink = gst::element_by_name(source.pipeline_.get(), "sink");
    if (!src) return std::move(src).error();
    if (!enc) return std::move(enc).error();
    if (!sink) return std::move(sink).error();
    // Values go in as properties, never into the description text.
    gst_util_set_object_arg(G_OBJECT(src->get()), "pattern", o.pattern.c_str());
    g_object_set(src->get(), "is-live", o.live ? TRUE : FALSE, nullptr);
    // g_object_set takes variable arguments, so nothing converts the values; the casts must match
    // the property types.
    g_object_set(enc->get(), "key-int-max", static_cast<gint>(o.keyframe_interval), "bitrate",
                 static_cast<guint>(o.bitrate_kbps), nullptr);
    source.sink_ = std::move(*sink);
    // Started last, so the properties are in place before the first frame is made.
    if (auto st = gst::start(source.pipeline_.get(), "test video encoder"); !st) return std::move(st).error();
    return source;
}

Result<AccessUnit> VideoSource::next(std::chrono::milliseconds limit) {
    // GStreamer counts in nanoseconds: the default 10000 ms becomes 10,000,000,000. The limit must
    // not be negative, as the cast is to an unsigned type.
    const auto timeout = static_cast<GstClockTime>(limit.count()) * GST_MSECOND;
    gst::MiniRef<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink_.get()), timeout));
    // No sample can mean a timeout, the end of the stream or a failed pipeline; an error on the
    // bus tells more than the general text.
    if (!sample) {
        auto bus = gst::Ref<GstBus>(gst_element_get_bus(pipeline_.get()));
        return Error(gst::take_bus_error(bus.get()).value_or("no encoded frame within the time limit"));
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    auto unit = access_unit_of(buffer);
    if (!unit) return unit;
    // Encoders may start their timestamps far from zero (x264enc adds 1000
    // hours); a phone's clock for video and sound is one, so times count from
    // the first frame.
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const uint64_t pts_us = GST_CLOCK_TIME_IS_VALID(pts) ? pts / 1000 : 0;
    if (!first_pts_us_) first_pts_us_ = pts_us;
    // With a first time of 3,600,000,000,000 µs, a frame 33,333 µs later gets 33333. One earlier
    // than the first gets 0, as the unsigned subtraction would wrap.
    unit->pts_us = pts_us >= *first_pts_us_ ? pts_us - *first_pts_us_ : 0;
    return unit;
}

Result<AccessUnit> access_unit_of(GstBuffer* buffer) {
    GstMapInfo map;
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return Error("unreadable encoded frame");
    AccessUnit unit;
    // Copied because the mapped memory may not be used after the unmap.
    unit.data.assign(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    // Encoders flag the frames that depend on others; a buffer without that flag is a keyframe.
    unit.keyframe = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    return unit;
}

void VideoSource::request_keyframe() {
    // Travels upstream from the sink to the encoder.
    gst_element_send_event(sink_.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

Result<std::vector<AccessUnit>> encode_frames(const VideoSourceOptions& options, size_t count) {
    auto source = VideoSource::start(options);
    if (!source) return std::move(source).error();
    std::vector<AccessUnit> units;
    units.reserve(count);
    while (units.size() < count) {
        // Each frame may take up to the default ten seconds. One failure drops the units gathered
        // so far.
        auto unit = source->next();
        if (!unit) return std::move(unit).error();
        units.push_back(std::move(*unit));
    }
    return units;
}

AudioTone::AudioTone(uint32_t sample_rate, double frequency, std::chrono::milliseconds packet)
    : rate_(sample_rate),
      frequency_(frequency),
      samples_per_packet_(static_cast<size_t>(sample_rate) * static_cast<size_t>(packet.count()) / 1000) {}

AudioTone::Packet AudioTone::next() {
    Packet packet;
    // Worked out from the position each time, so rounding does not build up: at 48 kHz, position
    // 960 gives 20000 µs.
    packet.pts_us = position_ * 1000000 / rate_;
    packet.samples.resize(samples_per_packet_ * 2);
    for (size_t i = 0; i < samples_per_packet_; ++i) {
        // Uses the position in the whole stream, so the wave runs on smoothly from packet to
        // packet.
        const double t = static_cast<double>(position_ + i) / rate_;
        // The peak of 8000 is about a quarter of the 16-bit range, so the cast cannot overflow.
        const auto value = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * frequency_ * t)));
        const auto bits = static_cast<uint16_t>(value);
        // Low byte first whatever the host's byte order: -2 becomes 0xFFFE and is stored as FE FF.
        packet.samples[2 * i] = static_cast<uint8_t>(bits & 0xFF);
        packet.samples[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
    }
    position_ += samples_per_packet_;
    return packet;
}

void AudioTone::skip(std::chrono::microseconds gap) {
    // At 48 kHz a gap of 100000 µs moves the position by 4800 samples, so the next packet's time
    // jumps by 100 ms. The gap must not be negative.
    position_ += static_cast<uint64_t>(gap.count()) * rate_ / 1000000;
}

}  // namespace vantorel::fake_phone
