/*
 * Numbers test pictures in their pixels and encodes them, with two GStreamer pipelines joined by a
 * loop in this code. The first pipeline makes raw pictures; the loop pulls each one, draws its
 * index into the luma, greys the chroma under it, stamps its time and pushes it into the second
 * pipeline, which encodes. Drawing and reading share grid_of and fits, so both derive the same
 * block positions from the picture size alone. Encoded units are collected after the last picture
 * has gone in and end of stream is signalled, and their count must match the number requested.
 */
#include "bench/frame_path_stream.hpp"

#include "receiver/media/gst.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

namespace vantorel::bench {
namespace barcode {
namespace {

// Size in pixels of one block. The whole barcode covers kBits blocks across and two down, starting
// at the top left corner.
struct Grid {
    uint32_t block_width, block_height;
};

// Integer scaling that rounds down: 1280x720 gives 1280 * 64 / 1920 = 42 and 720 * 64 / 1080 = 42,
// so the barcode is 672 by 84 pixels. The lower limit of 1 matters for tiny pictures, where the
// division gives 0 and the blocks would vanish.
Grid grid_of(const Luma& luma) {
    return {std::max<uint32_t>(1, luma.width * kBlock / kReferenceWidth),
            std::max<uint32_t>(1, luma.height * kBlock / kReferenceHeight)};
}

// Blocks scale with the picture, so a size is refused just when it is under 16 pixels wide or 2
// high, where even one-pixel blocks have no room. The callers of fill and mean check this first,
// because those two do no bounds checks.
bool fits(const Luma& luma, const Grid& g) {
    return luma.data != nullptr && g.block_width * kBits <= luma.width && g.block_height * 2 <= luma.height;
}

// Writes luma samples only: with a step of 2 the bytes between them, which hold chroma, stay as
// they were.
void fill(const Luma& luma, uint32_t x0, uint32_t y0, const Grid& g, uint8_t value) {
    for (uint32_t y = y0; y < y0 + g.block_height; ++y) {
        uint8_t* row = luma.data + y * luma.stride;
        for (uint32_t x = x0; x < x0 + g.block_width; ++x) row[x * luma.step] = value;
    }
}

// Mean luma of the middle half of a block, every fourth pixel each way:
// the edges of a block are where compression smears it into its neighbours.
uint32_t mean(const Luma& luma, uint32_t x0, uint32_t y0, const Grid& g) {
    uint32_t sum = 0, count = 0;
    // A 64-pixel block gives a step of 4 and samples at offsets 16 to 48, so 9 each way and 81 in
    // all. A 42-pixel block gives a step of 2 and 11 samples each way. Blocks under 32 pixels use
    // every pixel of the middle.
    const uint32_t step_x = std::max<uint32_t>(1, g.block_width / 16);
    const uint32_t step_y = std::max<uint32_t>(1, g.block_height / 16);
    // The + 1 makes the end inclusive, so a one-pixel block, whose start and end both round to 0,
    // still yields one sample.
    for (uint32_t y = y0 + g.block_height / 4; y < y0 + g.block_height * 3 / 4 + 1; y += step_y) {
        const uint8_t* row = luma.data + y * luma.stride;
        for (uint32_t x = x0 + g.block_width / 4; x < x0 + g.block_width * 3 / 4 + 1; x += step_x) {
            sum += row[x * luma.step];
            ++count;
        }
    }
    return count ? sum / count : 0;
}

// The ends of the usual 8-bit video range for luma. The threshold of 128 in read lies near their
// middle, so a block's mean can drift by more than 100 levels either way before it is misread.
constexpr uint8_t kBlack = 16, kWhite = 235;

}  // namespace

// For number 5 the top row is white in blocks 13 and 15 and black elsewhere, and the bottom row is
// the reverse. A picture that is too small is left untouched, with no error; read gives nothing
// for the same size.
void draw(const Luma& luma, uint16_t number) {
    const Grid g = grid_of(luma);
    if (!fits(luma, g)) return;
    for (int bit = 0; bit < kBits; ++bit) {
        const bool set = (number >> (kBits - 1 - bit)) & 1;
        const uint32_t x0 = static_cast<uint32_t>(bit) * g.block_width;
        fill(luma, x0, 0, g, set ? kWhite : kBlack);
        fill(luma, x0, g.block_height, g, set ? kBlack : kWhite);
    }
}

std::optional<uint16_t> read(const Luma& luma) {
    const Grid g = grid_of(luma);
    if (!fits(luma, g)) return std::nullopt;
    uint32_t number = 0, complement = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const uint32_t x0 = static_cast<uint32_t>(bit) * g.block_width;
        // Shifting left before adding each bit leaves the leftmost block as the top bit, matching
        // the order in draw.
        number = (number << 1) | (mean(luma, x0, 0, g) >= 128 ? 1u : 0u);
        complement = (complement << 1) | (mean(luma, x0, g.block_height, g) >= 128 ? 1u : 0u);
    }
    // A good pair differs in every bit: 0x0005 with 0xFFFA gives 0xFFFF. A plain area reads the
    // same in both rows and gives 0, and a single flipped block leaves one bit clear, so both are
    // refused.
    if ((number ^ complement) != 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(number);
}

}  // namespace barcode

namespace {

// Neutral chroma under the barcode, so it reads black and white in any
// conversion downstream.
void neutral_chroma(GstVideoFrame& frame, uint32_t width, uint32_t height) {
    // This Luma has no data pointer and serves only to pass the size, which is all grid_of looks
    // at.
    const barcode::Grid g = barcode::grid_of(barcode::Luma{.width = width, .height = height});
    const uint32_t w = g.block_width * barcode::kBits;
    const uint32_t h = g.block_height * 2;
    // Planes 1 and 2 are the separate U and V planes of I420, each half the picture's width and
    // height.
    for (guint plane = 1; plane <= 2; ++plane) {
        auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const auto stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane));
        const uint32_t plane_height = static_cast<uint32_t>(GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane));
        const uint32_t plane_width = static_cast<uint32_t>(GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane));
        // Halves are rounded up so that an odd edge is covered too. At 1920x1080 the barcode is
        // 1024 by 128 pixels, so 512 by 64 samples are set in each plane; 128 is the colourless
        // midpoint.
        for (uint32_t y = 0; y < std::min(plane_height, (h + 1) / 2); ++y) {
            std::memset(data + y * stride, 128, std::min(plane_width, (w + 1) / 2));
        }
    }
}

// A failed pull or push says only that the flow stopped, so an error found on the pipeline's bus
// is preferred as the explanation and the given text is the fallback.
std::string bus_error_or(GstElement* pipeline, const char* otherwise) {
    gst::Ref<GstBus> bus(gst_element_get_bus(pipeline));
    return gst::take_bus_error(bus.get()).value_or(otherwise);
}

}  // namespace

Result<std::vector<fake_phone::AccessUnit>> encode_barcode_loop(const LoopOptions& o) {
    // The barcode has 16 bits, so indices 0 to 65535 are distinct and one more frame would carry
    // the number 0 again.
    if (o.frames == 0 || o.frames > 65536) return Error("a loop holds 1 to 65536 frames");
    const std::string raw_caps = "video/x-raw,format=I420,width=" + std::to_string(o.width) +
                                 ",height=" + std::to_string(o.height) + ",framerate=" + std::to_string(o.fps) + "/1";
    // The raw pictures: a bounded appsink holds the source back.
    auto raw = gst::parse_pipeline("videotestsrc name=src ! " + raw_caps +
                                   " ! appsink name=sink sync=false max-buffers=4");
    if (!raw) return std::move(raw).error().context("test pattern");
    gst::Pipeline raw_pipeline(raw->release());
    auto pattern = gst::element_by_name(raw_pipeline.get(), "src");
    auto raw_sink = gst::element_by_name(raw_pipeline.get(), "sink");
    if (!pattern) return std::move(pattern).error();
    if (!raw_sink) return std::move(raw_sink).error();
    // Values go in as properties, never into the description text.
    gst_util_set_object_arg(G_OBJECT(pattern->get()), "pattern", o.pattern.c_str());
    // Ends the source after as many pictures as the loop below pulls. The limit checked above
    // keeps the cast within a gint.
    g_object_set(pattern->get(), "num-buffers", static_cast<gint>(o.frames), nullptr);

    // The encoder, fed one numbered picture at a time; a blocking appsrc of
    // a few pictures keeps the raw frames from piling up in memory.
    auto enc = gst::parse_pipeline(
        "appsrc name=src format=time block=true caps=" + raw_caps +
        " ! x264enc name=enc tune=zerolatency speed-preset=ultrafast bframes=0 ! "
        "video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=sink sync=false");
    if (!enc) return std::move(enc).error().context("encoder");
    gst::Pipeline enc_pipeline(enc->release());
    auto enc_src = gst::element_by_name(enc_pipeline.get(), "src");
    auto encoder = gst::element_by_name(enc_pipeline.get(), "enc");
    auto enc_sink = gst::element_by_name(enc_pipeline.get(), "sink");
    if (!enc_src) return std::move(enc_src).error();
    if (!encoder) return std::move(encoder).error();
    if (!enc_sink) return std::move(enc_sink).error();
    g_object_set(encoder->get(), "key-int-max", static_cast<guint>(o.keyframe_interval), "bitrate",
                 static_cast<guint>(o.bitrate_kbps), nullptr);
    // Widened to 64 bits before multiplying, and kept so because max-bytes is a 64-bit property
    // read from variable arguments. A 1920x1080 picture takes 3,110,400 bytes, so the queue limit
    // is 12,441,600.
    const guint64 raw_frame_bytes = guint64{o.width} * o.height * 3 / 2;
    g_object_set(enc_src->get(), "max-bytes", raw_frame_bytes * 4, nullptr);

    if (auto st = gst::start(enc_pipeline.get(), "the test encoder"); !st) return std::move(st).error();
    if (auto st = gst::play(raw_pipeline.get(), "the test pattern"); !st) return std::move(st).error();

    // Describes the plane layout for mapping the buffers, built from the same caps string as both
    // pipelines so that the offsets agree.
    GstVideoInfo info;
    gst::MiniRef<GstCaps> caps(gst_caps_from_string(raw_caps.c_str()));
    if (!caps || !gst_video_info_from_caps(&info, caps.get())) return Error("bad caps: " + raw_caps);
    for (size_t i = 0; i < o.frames; ++i) {
        // Blocks until a picture arrives. Null means end of stream or a stopped pipeline, and
        // either is too early inside this loop.
        gst::MiniRef<GstSample> sample(gst_app_sink_pull_sample(GST_APP_SINK(raw_sink->get())));
        if (!sample || gst_sample_get_buffer(sample.get()) == nullptr) {
            return Error(bus_error_or(raw_pipeline.get(), "the test pattern ended early"));
        }
        // Our own reference, made writable (a copy while the sample shares it).
        GstBuffer* buffer = gst_buffer_make_writable(gst_buffer_ref(gst_sample_get_buffer(sample.get())));
        sample.reset();
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READWRITE)) {
            // A failed map leaves our reference in place, so it has to be dropped here.
            gst_buffer_unref(buffer);
            return Error("could not map a test picture");
        }
        barcode::Luma luma{static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                           static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)), 1, o.width, o.height};
        barcode::draw(luma, static_cast<uint16_t>(i));
        neutral_chroma(frame, o.width, o.height);
        // The map holds a reference of its own, so it is released before the buffer's timestamps
        // are written and the buffer is given away.
        gst_video_frame_unmap(&frame);
        // Multiplying before dividing keeps rounding from adding up: at 30 fps picture 3 lands on
        // exactly 100,000,000 ns, where three rounded steps would give 99,999,999.
        GST_BUFFER_PTS(buffer) = i * GST_SECOND / o.fps;
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(buffer) = GST_SECOND / o.fps;
        // The push takes over the buffer even when it fails, so the error path must not unref it.
        // It waits while the encoder's input queue is full.
        if (gst_app_src_push_buffer(GST_APP_SRC(enc_src->get()), buffer) != GST_FLOW_OK) {
            return Error(bus_error_or(enc_pipeline.get(), "the test encoder refused a picture"));
        }
    }
    // Makes the encoder hand over what it still holds and lets the pull loop below end. Nothing
    // has been pulled from the encoder until now, which works because its appsink has no buffer
    // limit; with one, the blocking push above could wait for ever.
    gst_app_src_end_of_stream(GST_APP_SRC(enc_src->get()));

    std::vector<fake_phone::AccessUnit> units;
    units.reserve(o.frames);
    for (;;) {
        gst::MiniRef<GstSample> sample(gst_app_sink_pull_sample(GST_APP_SINK(enc_sink->get())));
        if (!sample) break;  // end of stream
        auto unit = fake_phone::access_unit_of(gst_sample_get_buffer(sample.get()));
        if (!unit) return std::move(unit).error();
        // The size before the push is this unit's index, so times run 0, 33333, 66666 at 30 fps.
        // Without B-frames the output order is also the display order.
        unit->pts_us = units.size() * 1'000'000 / o.fps;
        units.push_back(std::move(*unit));
    }
    // The pull returns null after an encoder error as well as at a normal end, and the count tells
    // a short loop from a full one.
    if (units.size() != o.frames) {
        return Error(bus_error_or(enc_pipeline.get(), "the test encoder gave fewer frames than it was given"));
    }
    // The count check guarantees at least one unit here, since zero frames were refused at the
    // start.
    if (!units.front().keyframe) return Error("the loop does not start with a keyframe");
    return units;
}

}  // namespace vantorel::bench
