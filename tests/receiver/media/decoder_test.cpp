// The decoder pipeline and the decoded-frame callback, with the simulator's
// real H.264 and HEVC.
#include "receiver/media/convert.hpp"
#include "tests/support/i420_planes.hpp"
#include "tests/support/one_frame.hpp"
#include "tests/support/video.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gst::init()); }
    std::shared_ptr<VideoOutput> make_output(uint32_t width, uint32_t height, bool with_slots = true) {
        auto built = video::build_output(width, height, 30, OutputKind::None, effects, with_slots ? slots : nullptr);
        EXPECT_TRUE(built) << built.error().message();
        return built ? std::move(*built) : nullptr;
    }
    std::shared_ptr<EffectsSlot> effects = std::make_shared<EffectsSlot>();
    std::shared_ptr<FrameSlots> slots = std::make_shared<FrameSlots>();
};

TEST_F(DecoderTest, CodecSelectsParserDecoderAndInputCaps) {
    auto elements = video::decoder_elements("hevc", false);
    ASSERT_TRUE(elements);
    EXPECT_EQ(video::decoder_description(*elements, video::flip_method(90, true)),
              "appsrc name=src is-live=true format=time ! h265parse ! avdec_h265 ! videoconvert ! videoflip "
              "method=upper-left-diagonal ! videoscale add-borders=true ! videoconvert ! appsink name=sink "
              "sync=false max-buffers=2 drop=true");

    auto output = make_output(640, 360);
    auto decoder = video::build_decoder(stream_format("hevc", 90, true), output, false);
    ASSERT_TRUE(decoder) << decoder.error().message();
    gst::MiniRef<GstCaps> caps(gst_app_src_get_caps(GST_APP_SRC(decoder->appsrc.get())));
    gst::CharRef text(gst_caps_to_string(caps.get()));
    EXPECT_STREQ(text.get(), "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au");
    EXPECT_FALSE(decoder->base_pts);
}

TEST_F(DecoderTest, OnlyExactCodecNamesAreAccepted) {
    auto output = make_output(640, 360);
    for (const char* codec : {"H264", "avc", "", "hevc "}) {
        auto decoder = video::build_decoder(stream_format(codec), output, false);
        ASSERT_FALSE(decoder) << codec;
        EXPECT_EQ(decoder.error().message(), std::string("unsupported codec: ") + codec);
    }
    EXPECT_EQ(output.use_count(), 1);  // every failure let the output reference go
}

TEST(FlipMethod, FollowsRotationAndMirror) {
    struct Case {
        uint32_t rotation;
        bool mirror;
        const char* method;
    };
    const Case cases[] = {
        {0, false, "none"},          {0, true, "horizontal-flip"},          {90, false, "clockwise"},
        {90, true, "upper-left-diagonal"}, {180, false, "rotate-180"},  {180, true, "vertical-flip"},
        {270, false, "counterclockwise"},  {270, true, "upper-right-diagonal"}, {45, false, "none"},
        {45, true, "horizontal-flip"},     {360, false, "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(video::flip_method(c.rotation, c.mirror), c.method) << c.rotation;
}

TEST(DecoderElements, HardwareDecoderIsChosenFromWhatTheRegistryOffers) {
    struct Case {
        std::vector<std::string> offered;
        bool hw_decode;
        const char* h264;
        const char* hevc;
    };
    const Case cases[] = {
        {{}, true, "avdec_h264", "avdec_h265"},
        {{"vah264dec", "vah265dec", "vaapih264dec", "vaapih265dec"}, true, "vah264dec", "vah265dec"},
        {{"vaapih264dec", "vaapih265dec"}, true, "vaapih264dec", "vaapih265dec"},
        {{"vah265dec", "vaapih264dec"}, true, "vaapih264dec", "vah265dec"},
        {{"vah264dec"}, true, "vah264dec", "avdec_h265"},
        {{"d3d11h264dec", "d3d11h265dec", "nvh264dec"}, true, "avdec_h264", "avdec_h265"},
        {{"vah264dec", "vah265dec"}, false, "avdec_h264", "avdec_h265"},
    };
    for (const auto& c : cases) {
        const video::FactoryAvailable available = [&](std::string_view name) {
            return std::find(c.offered.begin(), c.offered.end(), name) != c.offered.end();
        };
        auto h264 = video::decoder_elements("h264", c.hw_decode, available);
        auto hevc = video::decoder_elements("hevc", c.hw_decode, available);
        ASSERT_TRUE(h264);
        ASSERT_TRUE(hevc);
        EXPECT_EQ(h264->decoder, c.h264) << ::testing::PrintToString(c.offered);
        EXPECT_EQ(hevc->decoder, c.hevc) << ::testing::PrintToString(c.offered);
        EXPECT_EQ(h264->parser, "h264parse");
        EXPECT_EQ(hevc->parser, "h265parse");
    }
    EXPECT_FALSE(video::decoder_elements("av1", true, [](std::string_view) { return true; }));
}

// A hardware decoder's frames reach videoconvert in system memory; the
// software decoders' description stays as it was.
TEST(DecoderElements, HardwareDecoderIsFollowedBySystemMemoryCaps) {
    const video::DecoderElements hardware{"h265parse", "vah265dec", "video/x-h265"};
    EXPECT_EQ(video::decoder_description(hardware, "none"),
              "appsrc name=src is-live=true format=time ! h265parse ! vah265dec ! video/x-raw ! videoconvert ! "
              "videoscale add-borders=true ! videoconvert ! appsink name=sink sync=false max-buffers=2 drop=true");
    const video::DecoderElements vaapi{"h264parse", "vaapih264dec", "video/x-h264"};
    EXPECT_NE(video::decoder_description(vaapi, "none").find("! vaapih264dec ! video/x-raw ! videoconvert !"),
              std::string::npos);
}

// This machine's registry: no GPU decoder is expected, so the fallback is
// what runs, with one warning a codec.
TEST(DecoderElements, MissingHardwareDecoderFallsBackWithOneWarning) {
    ASSERT_TRUE(gst::init());
    for (const char* name : {"vah264dec", "vah265dec", "vaapih264dec", "vaapih265dec"}) {
        if (gst::Ref<GstElementFactory>(gst_element_factory_find(name))) GTEST_SKIP() << name << " is installed";
    }
    {
        LogCapture logs("vantorel_receiver::video");
        auto h264 = video::decoder_elements("h264", true);
        auto hevc = video::decoder_elements("hevc", true);
        ASSERT_TRUE(h264);
        ASSERT_TRUE(hevc);
        EXPECT_EQ(h264->decoder, "avdec_h264");
        EXPECT_EQ(hevc->decoder, "avdec_h265");
        EXPECT_EQ(logs.lines(),
                  (std::vector<std::string>{
                      "warning: vah264dec or vaapih264dec not available, falling back to avdec_h264",
                      "warning: vah265dec or vaapih265dec not available, falling back to avdec_h265"}));
    }
    LogCapture logs("vantorel_receiver::video");
    auto software = video::decoder_elements("h264", false);
    ASSERT_TRUE(software);
    EXPECT_EQ(software->decoder, "avdec_h264");
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(DecoderTest, BuffersAreStampedFromTheFirstFrame) {
    auto units = encode("h264", 3);
    ASSERT_EQ(units.size(), 3u);
    auto decoder = video::build_decoder(stream_format("h264"), make_output(640, 360), true);
    ASSERT_TRUE(decoder) << decoder.error().message();

    PadWatch pushed(decoder->appsrc.get(), "src");

    ASSERT_TRUE(decoder->push(units[0].data, 5'000'000, true));
    ASSERT_TRUE(decoder->push(units[1].data, 5'033'333, false));
    ASSERT_TRUE(decoder->push(units[2].data, 4'000'000, false));  // older than the first
    EXPECT_EQ(decoder->base_pts, 5'000'000u);
    ASSERT_TRUE(pushed.wait_count(3));
    EXPECT_EQ(pushed.timestamps(), (std::vector<GstClockTime>{0, 33'333'000, 0}));
    EXPECT_EQ(pushed.delta_units(), (std::vector<bool>{false, true, true}));
}

TEST_F(DecoderTest, PushReportsTheErrorWaitingOnTheBus) {
    auto units = encode("h264", 1);
    auto decoder = video::build_decoder(stream_format("h264"), make_output(640, 360), false);
    ASSERT_TRUE(decoder) << decoder.error().message();
    gst_bus_set_flushing(decoder->bus.get(), TRUE);  // only the messages below
    gst_bus_set_flushing(decoder->bus.get(), FALSE);
    gst_bus_post(decoder->bus.get(), gst_message_new_state_changed(nullptr, GST_STATE_PAUSED, GST_STATE_PLAYING,
                                                                   GST_STATE_VOID_PENDING));
    gst::ErrorRef error(g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "injected decode error"));
    gst_bus_post(decoder->bus.get(), gst_message_new_error(nullptr, error.get(), nullptr));

    auto pushed = decoder->push(units[0].data, 0, true);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().message(), "injected decode error");
    gst::MiniRef<GstMessage> left(gst_bus_pop_filtered(decoder->bus.get(), GST_MESSAGE_STATE_CHANGED));
    EXPECT_FALSE(left);
}

TEST(FlowErrorDebug, NamesEveryFailedFlow) {
    const std::pair<int, const char*> cases[] = {
        {-1, "NotLinked"},     {-2, "Flushing"},      {-3, "Eos"},           {-4, "NotNegotiated"},
        {-5, "Error"},         {-6, "NotSupported"},  {-100, "CustomError"}, {-101, "CustomError1"},
        {-102, "CustomError2"}, {-7, "Error"},        {-99, "Error"},        {-1000, "Error"},
    };
    for (const auto& [flow, name] : cases) EXPECT_EQ(video::flow_error_debug(static_cast<GstFlowReturn>(flow)), name);
}

// A 640x360 stream turned a quarter into a 1920x1080 output: the picture is
// 1080 high and about 608 wide, centred (x 656 to 1264), black beside it.
// The bars of the pattern's top two thirds become horizontal bands.
struct Orientation {
    const char* codec;
    uint32_t rotation;
    bool mirror;
    bool bars_left;  // the bars occupy the left two thirds of the picture
    bool white_top;  // the white bar is the top band
};

class DecodedOrientation : public DecoderTest, public ::testing::WithParamInterface<Orientation> {};

TEST_P(DecodedOrientation, FramesAreLetterboxedAndTurned) {
    const Orientation o = GetParam();
    auto output = make_output(1920, 1080);
    auto hub = PadWatch::hub(*output);
    auto decoder = video::build_decoder(stream_format(o.codec, o.rotation, o.mirror), output, false);
    ASSERT_TRUE(decoder) << decoder.error().message();
    auto units = encode(o.codec, 5);
    for (const auto& unit : units) ASSERT_TRUE(decoder->push(unit.data, unit.pts_us, unit.keyframe));
    // Every decoded frame shows the same picture; the outputs may drop one
    // of a burst, so one arrival is enough.
    ASSERT_TRUE(hub->wait_count(1));

    const auto frame = hub->last_frame();
    ASSERT_EQ(frame.size(), 1920u * 1080 * 2);
    const uint32_t x = o.bars_left ? 800 : 1120;
    for (int band = 0; band < 7; ++band) {
        const uint32_t y = static_cast<uint32_t>((2 * band + 1) * 1080 / 14);
        const Yuv want = kBars[o.white_top ? band : 6 - band];
        expect_yuv(yuv_at(frame, 1920, x, y), want, 12, "band " + std::to_string(band));
    }
    for (uint32_t border_x : {20u, 600u, 1320u, 1900u}) {
        expect_yuv(yuv_at(frame, 1920, border_x, 540), {16, 128, 128}, 3, "border x " + std::to_string(border_x));
    }

    // The preview, made from the decoded picture, is turned the same way:
    // each band and border as GStreamer's scaling and conversion of the
    // handed-on frame shows it, in the colours the decoded frames' caps
    // name.
    const auto deadline = Clock::now() + 20s;
    while (!video::latest_preview(*slots) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    const auto preview = video::latest_preview(*slots);
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->width, 640u);
    ASSERT_EQ(preview->height, 360u);
    gst::Ref<GstPad> pad(gst_element_get_static_pad(gst::find_element(decoder->pipeline.get(), "sink").get(), "sink"));
    gst::MiniRef<GstCaps> decoded_caps(gst_pad_get_current_caps(pad.get()));
    GstVideoInfo decoded_info;
    ASSERT_TRUE(decoded_caps && gst_video_info_from_caps(&decoded_info, decoded_caps.get()));
    gst::CharRef colorimetry(gst_video_colorimetry_to_string(&decoded_info.colorimetry));
    const auto reference =
        run_frame(raw_caps("YUY2", 1920, 1080) + ",colorimetry=" + colorimetry.get(), frame,
                  "videoscale ! videoconvert ! video/x-raw,format=RGBA,width=640,height=360");
    ASSERT_EQ(reference.size(), preview->data.size());
    const auto expect_pixel = [&](uint32_t px, uint32_t py, const std::string& where) {
        for (size_t c = 0; c < 3; ++c) {
            const size_t i = (size_t{py} * 640 + px) * 4 + c;
            EXPECT_NEAR(preview->data[i], reference[i], 6) << where << " channel " << c;
        }
    };
    for (int band = 0; band < 7; ++band) {
        expect_pixel(x / 3, static_cast<uint32_t>((2 * band + 1) * 360 / 14), "preview band " + std::to_string(band));
    }
    for (uint32_t border_x : {20u, 600u, 1320u, 1900u}) expect_pixel(border_x / 3, 180, "preview border");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodedOrientation,
    ::testing::Values(Orientation{"h264", 90, true, true, true}, Orientation{"hevc", 90, true, true, true},
                      Orientation{"h264", 90, false, false, true}, Orientation{"h264", 270, false, true, false}),
    [](const auto& info) {
        return std::string(info.param.codec) + "_" + std::to_string(info.param.rotation) +
               (info.param.mirror ? "_mirrored" : "");
    });

class DecodedFrames : public DecoderTest, public ::testing::WithParamInterface<const char*> {};

// The whole road: paced frames, the preview and thumbnail slots, a look and
// a snapshot.
TEST_P(DecodedFrames, FeedPreviewThumbnailsLookAndSnapshot) {
    const char* codec = GetParam();
    auto units = encode(codec, 60);
    ASSERT_EQ(units.size(), 60u);
    auto output = make_output(1920, 1080);
    auto hub = PadWatch::hub(*output);
    auto decoder = video::build_decoder(stream_format(codec, 90, true), output, false);
    ASSERT_TRUE(decoder) << decoder.error().message();

    const auto started = Clock::now();
    auto next = started;
    auto feed = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            ASSERT_TRUE(decoder->push(units[i].data, units[i].pts_us, units[i].keyframe));
            next += 33ms;
            std::this_thread::sleep_until(next);
        }
    };

    // The outputs may drop a frame on a loaded machine; every decoded frame
    // passes the decoder's sink.
    auto sink = gst::find_element(decoder->pipeline.get(), "sink");
    PadWatch decoded(sink.get(), "sink", nullptr, false);
    feed(0, 30);
    ASSERT_TRUE(decoded.wait_count(30));
    auto thumbnail = video::latest_thumbnail(*slots);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->width, 160u);
    EXPECT_EQ(thumbnail->height, 90u);
    EXPECT_EQ(thumbnail->data.size(), 28800u);
    // The white band at the top left of the picture, in the thumbnail too.
    expect_yuv(yuv_at(thumbnail->data, 160, 66, 6), kBars[0], 16, "thumbnail");

    // The processed frame for a snapshot, and the black_white look.
    Effects look;
    look.look = Look::black_white;
    effects::store(*effects, look);
    // A frame already past the look but not yet handed on when the request
    // comes would be taken unprocessed: ask once the look is in use.
    feed(30, 33);
    ASSERT_TRUE(decoded.wait_count(33));
    video::request_snapshot(*slots);
    video::request_snapshot(*slots);
    feed(33, 60);
    ASSERT_TRUE(decoded.wait_count(60));
    const auto elapsed = Clock::now() - started;
    hub->wait_quiet();  // the newest frame is never the one dropped

    const auto frame = hub->last_frame();
    ASSERT_EQ(frame.size(), 1920u * 1080 * 2);
    size_t coloured = 0;
    for (size_t i = 1; i < frame.size(); i += 2) coloured += frame[i] != 128;
    EXPECT_EQ(coloured, 0u) << "chroma bytes other than 128 at the output";

    auto snapshot = video::take_snapshot(*slots);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->width, 1920u);
    EXPECT_EQ(snapshot->height, 1080u);
    ASSERT_EQ(snapshot->data.size(), 1920u * 1080 * 2);
    coloured = 0;
    for (size_t i = 1; i < snapshot->data.size(); i += 2) coloured += snapshot->data[i] != 128;
    EXPECT_EQ(coloured, 0u) << "the snapshot is the processed frame";
    EXPECT_FALSE(video::take_snapshot(*slots)) << "two requests before a frame give one snapshot";

    // Thumbnails are taken before the look: the yellow band keeps its colour.
    thumbnail = video::latest_thumbnail(*slots);
    expect_yuv(yuv_at(thumbnail->data, 160, 66, 19), kBars[1], 16, "thumbnail after the look");

    // At most one thumbnail each 200 ms and 20 previews a second.
    const double seconds = std::chrono::duration<double>(elapsed).count();
    EXPECT_LE(static_cast<double>(thumbnail->number + 1), 5 * seconds + 2);
    auto preview = video::latest_preview(*slots);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->width, 640u);
    EXPECT_EQ(preview->height, 360u);
    ASSERT_EQ(preview->data.size(), 640u * 360 * 4);
    EXPECT_LE(static_cast<double>(preview->number + 1), 20 * seconds + 2);
    EXPECT_GE(preview->number + 1, 10u);
    std::printf("%s: %.2f s, %llu previews, %llu thumbnails\n", codec, seconds,
                static_cast<unsigned long long>(preview->number + 1),
                static_cast<unsigned long long>(thumbnail->number + 1));
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodedFrames, ::testing::Values("h264", "hevc"));

// The decoded-frame callback on a plain appsrc ! appsink, to hand it frames
// of any size and layout. The appsrc says they are I420 at the output size
// unless told otherwise.
struct CallbackPipeline {
    gst::Pipeline pipeline;
    gst::Ref<GstElement> src;
    uint32_t width, height;

    explicit CallbackPipeline(std::shared_ptr<VideoOutput> output, const char* format = "I420")
        : width(output->width), height(output->height) {
        auto parsed = gst::parse_pipeline("appsrc name=src format=time caps=" + raw_caps(format, width, height) +
                                          " ! appsink name=sink sync=false");
        EXPECT_TRUE(parsed);
        pipeline.reset(parsed->release());
        src = gst::find_element(pipeline.get(), "src");
        auto sink = gst::find_element(pipeline.get(), "sink");
        video::handle_decoded_frames(sink.get(), std::move(output));
        EXPECT_TRUE(gst::play(pipeline.get(), "callback test"));
    }
    // Frames pushed from now on are of this format.
    void set_format(const char* format) {
        gst::MiniRef<GstCaps> caps(gst_caps_from_string(raw_caps(format, width, height).c_str()));
        gst_app_src_set_caps(GST_APP_SRC(src.get()), caps.get());
    }
    void push(const std::vector<uint8_t>& bytes) { push_buffer(gst_buffer_new_memdup(bytes.data(), bytes.size())); }
    // Padded planes come with a video meta saying where they start and how
    // far apart their rows are.
    void push(const I420Planes& planes) {
        GstBuffer* buffer = gst_buffer_new_memdup(planes.bytes.data(), planes.bytes.size());
        if (planes.y_stride != planes.width) {
            gsize offsets[GST_VIDEO_MAX_PLANES] = {0, planes.u_offset(), planes.v_offset()};
            gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(planes.y_stride),
                                                  static_cast<gint>(planes.c_stride),
                                                  static_cast<gint>(planes.c_stride)};
            gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, planes.width,
                                           planes.height, 3, offsets, strides);
        }
        push_buffer(buffer);
    }

private:
    void push_buffer(GstBuffer* buffer) {
        GST_BUFFER_PTS(buffer) = 12345;
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer), GST_FLOW_OK);
    }
};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// The planes as packed YUY2, without a look.
std::vector<uint8_t> yuy2_of(const I420Planes& planes) {
    std::vector<uint8_t> out(size_t{planes.width} * planes.height * 2);
    video::i420_to_yuy2(planes.picture(), out.data(), size_t{planes.width} * 2, nullptr);
    return out;
}

TEST_F(DecoderTest, IdentityTablesPassFramesUnchangedAndTimesAreRestamped) {
    auto output = make_output(64, 36);
    auto hub = PadWatch::hub(*output);
    CallbackPipeline callback(output);
    const I420Planes frame(64, 36, 0, 1);
    callback.push(frame);
    ASSERT_TRUE(hub->wait_count(1));
    EXPECT_EQ(hub->last_frame(), yuy2_of(frame));
    EXPECT_NE(hub->timestamps()[0], GstClockTime{12345});  // stamped by the hub on arrival
}

// Frames that are no I420 picture of the output size, however many come,
// are dropped with one debug line: nothing of them reaches the outputs, the
// snapshot or the thumbnail. The next whole frame gets the look and gives
// both.
TEST_F(DecoderTest, FramesThatAreNoI420PictureAreDroppedWithOneDebugLine) {
    struct Case {
        const char* format;  // what the appsrc says the dropped frames are
        size_t bytes;
        const char* line;
    };
    const Case cases[] = {
        {"I420", 100, "debug: decoded frame of 100 bytes is no 64x36 picture; dropped"},
        {"YUY2", 64 * 36 * 2, "debug: decoded frame in format YUY2 is no I420; dropped"},
    };
    Effects look;
    look.look = Look::vivid;
    effects::store(*effects, look);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        LogCapture logs("vantorel_receiver::video", spdlog::level::debug);
        slots = std::make_shared<FrameSlots>();  // this case's snapshot and thumbnail only
        auto output = make_output(64, 36);
        auto hub = PadWatch::hub(*output);
        CallbackPipeline callback(output, c.format);
        video::request_snapshot(*slots);

        const auto dropped = random_bytes(c.bytes, 2);
        callback.push(dropped);
        callback.push(dropped);
        callback.set_format("I420");
        const I420Planes whole(64, 36, 0, 3);
        callback.push(whole);
        // Frames go through in order: any of the dropped ones handed on
        // would reach the hub before the whole one.
        ASSERT_TRUE(hub->wait_count(1));
        hub->wait_quiet();
        EXPECT_EQ(hub->arrivals().size(), 1u);
        EXPECT_EQ(logs.count(c.line), 1u);

        // The thumbnail is taken before the look, which then goes over the
        // whole frame.
        auto expected = yuy2_of(whole);
        const auto thumbnail_of = effects::downscale_yuy2(expected, 64, 36);
        effects::apply_tables(*effects->tables(), expected);
        EXPECT_EQ(hub->last_frame(), expected);

        auto thumbnail = video::latest_thumbnail(*slots);
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_EQ(thumbnail->number, 0u);
        EXPECT_EQ(thumbnail->data, thumbnail_of);
        auto snapshot = video::take_snapshot(*slots);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->data, expected);
        EXPECT_EQ(snapshot->width, 64u);
    }
}

// A decoder may hand frames whose rows are padded (its pool aligns them);
// the buffer's video meta says where each plane starts and how far apart its
// rows are. The thumbnail and the snapshot follow it: an upright edge stays
// upright, and the padding stays out.
TEST_F(DecoderTest, PaddedRowsAreReadByTheirStride) {
    constexpr uint32_t kWidth = 64, kHeight = 36;
    auto output = make_output(kWidth, kHeight);
    CallbackPipeline callback(output);
    video::request_snapshot(*slots);

    // White left half, black right half; the padding is noise that a read
    // at the wrong stride or plane start would pull into the picture.
    I420Planes planes(kWidth, kHeight, 24, 5);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) planes.at(0, x, y) = x < kWidth / 2 ? 235 : 16;
    }
    for (int plane : {1, 2}) {
        for (uint32_t y = 0; y < kHeight / 2; ++y) {
            for (uint32_t x = 0; x < kWidth / 2; ++x) planes.at(plane, x, y) = 128;
        }
    }
    std::vector<uint8_t> packed;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; x += 2) {
            const uint8_t luma = x < kWidth / 2 ? 235 : 16;
            packed.insert(packed.end(), {luma, 128, luma, 128});
        }
    }
    callback.push(planes);

    std::optional<SnapshotFrame> snapshot;
    const auto deadline = Clock::now() + 20s;
    while (!snapshot && Clock::now() < deadline) {
        snapshot = video::take_snapshot(*slots);
        if (!snapshot) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->width, kWidth);
    EXPECT_EQ(snapshot->height, kHeight);
    EXPECT_TRUE(snapshot->data == packed) << "the snapshot is sheared or carries the padding";

    auto thumbnail = video::latest_thumbnail(*slots);  // taken before the snapshot
    ASSERT_NE(thumbnail, nullptr);
    ASSERT_EQ(thumbnail->height, 90u);
    for (uint32_t y = 0; y < 90; ++y) {
        for (uint32_t x = 0; x < 160; ++x) {
            ASSERT_EQ(yuv_at(thumbnail->data, 160, x, y).y, x < 80 ? 235 : 16) << "thumbnail at " << x << "," << y;
        }
    }
}

TEST_F(DecoderTest, WithoutFrameSlotsTheLookStillApplies) {
    Effects look;
    look.look = Look::black_white;
    effects::store(*effects, look);
    auto output = make_output(64, 36, false);
    auto hub = PadWatch::hub(*output);
    CallbackPipeline callback(output);
    callback.push(I420Planes(64, 36, 0, 4));
    ASSERT_TRUE(hub->wait_count(1));
    const auto frame = hub->last_frame();
    ASSERT_EQ(frame.size(), 64u * 36 * 2);
    for (size_t i = 1; i < frame.size(); i += 2) ASSERT_EQ(frame[i], 128) << i;
    EXPECT_EQ(video::latest_thumbnail(*slots), nullptr);
}

// Access units that start like the codec's NAL units and continue with
// noise, or real units with noise in them.
struct Garbage {
    const char* codec;
    const char* what;
    std::vector<uint8_t> header;  // empty: noise alone; "real": a real unit, corrupted
};

class GarbageInput : public DecoderTest, public ::testing::WithParamInterface<Garbage> {};

TEST_P(GarbageInput, NeverStallsAndDecodingResumesAtTheNextKeyframe) {
    const Garbage g = GetParam();
    auto units = encode(g.codec, 60);
    ASSERT_EQ(units.size(), 60u);
    auto output = make_output(640, 360, false);
    auto hub = PadWatch::hub(*output);
    auto decoder = video::build_decoder(stream_format(g.codec), output, false);
    ASSERT_TRUE(decoder) << decoder.error().message();

    // Frames come faster than a phone sends them, but not so fast that the
    // decoder's backlog fills up: then frames would be dropped unseen.
    const auto feed = [&](size_t from, size_t to, uint64_t& pts) {
        for (size_t i = from; i < to; ++i, pts += 33'333) {
            ASSERT_TRUE(decoder->push(units[i].data, pts, units[i].keyframe));
            std::this_thread::sleep_for(5ms);
        }
    };
    uint64_t pts = 0;
    feed(0, 10, pts);
    // Decoding has begun before the garbage comes. Until then, a keyframe
    // that finds the backlog full is dropped and another asked of the phone,
    // which this test does not play.
    ASSERT_TRUE(hub->wait_count(1));
    std::mt19937 rng(7);
    for (int i = 0; i < 100; ++i, pts += 33'333) {
        std::vector<uint8_t> unit;
        if (std::string(g.what) == "corrupted") {
            unit = units[10 + i % 20].data;
            for (size_t k = 16; k < unit.size(); ++k) unit[k] ^= static_cast<uint8_t>(rng());
        } else if (std::string(g.what) != "empty") {
            unit = g.header;
            for (int k = 0; k < 1500; ++k) unit.push_back(static_cast<uint8_t>(rng()));
        }
        const auto before = Clock::now();
        (void)decoder->push(unit, pts, false);  // an error is allowed, a stall is not
        ASSERT_LT(Clock::now() - before, 2s);
        std::this_thread::sleep_for(5ms);
    }
    const size_t before = hub->arrivals().size();
    feed(30, 60, pts);
    EXPECT_TRUE(hub->wait_count(before + 25)) << "decoded after the garbage: " << hub->arrivals().size() - before;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GarbageInput,
    ::testing::Values(Garbage{"h264", "noise", {}}, Garbage{"h264", "slice", {0, 0, 0, 1, 0x41}},
                      Garbage{"h264", "idr", {0, 0, 0, 1, 0x65}}, Garbage{"h264", "corrupted", {}},
                      Garbage{"h264", "empty", {}}, Garbage{"hevc", "noise", {}},
                      Garbage{"hevc", "trail", {0, 0, 0, 1, 0x02, 0x01}},
                      Garbage{"hevc", "idr", {0, 0, 0, 1, 0x26, 0x01}}, Garbage{"hevc", "corrupted", {}}),
    [](const auto& info) { return std::string(info.param.codec) + "_" + info.param.what; });

// A run of access units carrying broken sequence parameter sets makes the
// H.264 decoder fail to negotiate; the error reaches the caller through a
// later push, which never blocks.
TEST_F(DecoderTest, BrokenParameterSetsReachTheCallerAsAnError) {
    auto units = encode("h264", 10);
    auto decoder = video::build_decoder(stream_format("h264"), make_output(640, 360, false), false);
    ASSERT_TRUE(decoder) << decoder.error().message();
    uint64_t pts = 0;
    for (const auto& unit : units) ASSERT_TRUE(decoder->push(unit.data, pts += 33'333, unit.keyframe));

    std::mt19937 rng(1);
    std::optional<Error> failure;
    const auto deadline = Clock::now() + 30s;
    while (!failure && Clock::now() < deadline) {
        std::vector<uint8_t> unit = {0, 0, 0, 1, 0x67};
        for (int k = 0; k < 2000; ++k) unit.push_back(static_cast<uint8_t>(rng()));
        auto pushed = decoder->push(unit, pts += 33'333, false);
        if (!pushed) failure = pushed.error();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(failure) << "no decode error within the time limit";
    EXPECT_NE(failure->message().find("not-negotiated"), std::string::npos) << failure->message();
    std::printf("decode error: %s\n", failure->message().c_str());
    // The failed decoder still takes pushes without blocking.
    const auto before = Clock::now();
    for (const auto& unit : units) (void)decoder->push(unit.data, pts += 33'333, unit.keyframe);
    EXPECT_LT(Clock::now() - before, 2s);
}

// Holds every access unit a while on its way into the decoder element, as a
// decoder far slower than the phone would.
class HeldInput {
public:
    HeldInput(GstElement* element, std::chrono::milliseconds hold) : pad_(gst_element_get_static_pad(element, "sink")) {
        probe_ = gst::add_probe(pad_.get(), GST_PAD_PROBE_TYPE_BUFFER, &HeldInput::on_buffer, hold);
    }
    ~HeldInput() { gst_pad_remove_probe(pad_.get(), probe_); }
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

private:
    static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo*, gpointer hold) {
        std::this_thread::sleep_for(*static_cast<std::chrono::milliseconds*>(hold));
        return GST_PAD_PROBE_OK;
    }
    gst::Ref<GstPad> pad_;
    gulong probe_ = 0;
};

// What became of one pushed frame.
struct Fed {
    bool keyframe = false;
    bool decoded_before = false;  // decoded_any before the push
    bool decoded_after = false;   // and after it
    Decoder::Pushed pushed;
    bool waiting = false;  // waiting_for_keyframe() after the push
};

// A stream fed far faster than it is decoded: at once, or a frame every 4 ms.
struct Flood {
    const char* codec;
    std::chrono::milliseconds gap;
};

void PrintTo(const Flood& f, std::ostream* os) { *os << f.codec << " every " << f.gap.count() << " ms"; }

class FallingBehind : public DecoderTest, public ::testing::WithParamInterface<Flood> {};

// 300 frames of a 60 fps stream (a keyframe every 15; HEVC ones after the
// first without parameter sets) flood a decoder that takes over 20 ms a
// frame: the backlog stays within its bounds, no frame that is decoded
// waited long, frames are dropped only up to the next keyframe, a keyframe
// is asked for at the start of each run of drops, and the decoder still
// works afterwards. Fed at once, next to nothing is decoded before the last
// push; fed every 4 ms, keyframes end the runs and throw the backlog away.
TEST_P(FallingBehind, BacklogAndDelayStayBounded) {
    const std::string codec = GetParam().codec;
    const auto gap = GetParam().gap;
    // Enough frames for the whole run: HEVC keyframes after the first do not
    // restart the picture count, so frames must not repeat.
    constexpr size_t kFrames = 300;
    auto units = encode(codec, kFrames + 30, 320, 240, 15);
    ASSERT_EQ(units.size(), kFrames + 30);
    auto output = make_output(640, 360, false);
    auto hub = PadWatch::hub(*output);
    auto decoder = video::build_decoder(stream_format(codec.c_str()), output, false);
    ASSERT_TRUE(decoder) << decoder.error().message();
    auto element = element_by_factory(decoder->pipeline.get(), codec == "h264" ? "avdec_h264" : "avdec_h265");
    ASSERT_TRUE(element);
    PadWatch decoded(element.get(), "src", nullptr, false);
    auto held = std::make_unique<HeldInput>(element.get(), 20ms);

    std::map<GstClockTime, Clock::time_point> pushed_at;
    std::vector<Fed> fed;
    guint64 most_buffers = 0;
    guint64 most_bytes = 0;
    for (size_t i = 0; i < kFrames; ++i) {
        const auto& unit = units[i];
        const uint64_t pts_us = i * 16'667;
        pushed_at[pts_us * 1000] = Clock::now();
        Fed f;
        f.keyframe = unit.keyframe;
        f.decoded_before = decoder->decoded_any->load();
        auto pushed = decoder->push(unit.data, pts_us, unit.keyframe);
        ASSERT_TRUE(pushed) << pushed.error().message();
        f.decoded_after = decoder->decoded_any->load();
        f.pushed = *pushed;
        f.waiting = decoder->waiting_for_keyframe();
        fed.push_back(f);
        guint64 buffers = 0;
        guint64 bytes = 0;
        g_object_get(decoder->appsrc.get(), "current-level-buffers", &buffers, "current-level-bytes", &bytes, nullptr);
        most_buffers = std::max(most_buffers, buffers);
        most_bytes = std::max(most_bytes, bytes);
        if (i == 0 && gap > 0ms) {
            // Paced, decoding has begun before the flood: until the first
            // frame is out, a keyframe finding the backlog full is dropped
            // rather than throwing the backlog away.
            ASSERT_TRUE(decoded.wait_count(1));
        }
        std::this_thread::sleep_for(gap);
    }
    EXPECT_LE(most_buffers, video::kMaxQueuedFrames);
    EXPECT_LE(most_bytes, video::kMaxQueuedBytes);

    size_t dropped = 0;
    size_t runs = 0;
    uint64_t discarded = 0;
    std::optional<GstClockTime> last_keyframe;
    GstClockTime last_taken = 0;
    bool in_run = false;
    for (size_t i = 0; i < fed.size(); ++i) {
        const Fed& f = fed[i];
        discarded += f.pushed.discarded;
        EXPECT_EQ(f.waiting, f.pushed.dropped) << i;
        if (f.pushed.dropped) {
            EXPECT_FALSE(f.keyframe && f.decoded_before) << i << ": a keyframe is taken once a frame was decoded";
            EXPECT_EQ(f.pushed.keyframe_wanted, !in_run || f.keyframe) << i;
            EXPECT_EQ(f.pushed.discarded, 0u) << i;
            runs += !in_run;
            ++dropped;
            in_run = true;
            continue;
        }
        EXPECT_FALSE(in_run && !f.keyframe) << i << ": a delta frame taken before the next keyframe";
        EXPECT_FALSE(f.pushed.keyframe_wanted) << i;
        if (f.pushed.discarded > 0) {
            EXPECT_TRUE(f.keyframe && f.decoded_after) << i << ": only a keyframe throws frames away, after a decode";
        }
        in_run = false;
        last_taken = i * 16'667 * 1000;
        if (f.keyframe) last_keyframe = last_taken;
    }
    EXPECT_GT(runs, 0u);
    if (gap > 0ms) {
        EXPECT_GT(runs, 1u);
        EXPECT_GT(discarded, 0u);
    }

    // The frames are decoded in order; the last one taken comes last.
    const auto deadline = Clock::now() + 20s;
    auto stamps = decoded.timestamps();
    while (std::find(stamps.begin(), stamps.end(), last_taken) == stamps.end() && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        stamps = decoded.timestamps();
    }
    const auto arrivals = decoded.arrivals();
    stamps = decoded.timestamps();
    ASSERT_NE(std::find(stamps.begin(), stamps.end(), last_taken), stamps.end())
        << "the last frame taken (" << last_taken / 16'667'000 << ") was not decoded; decoded " << stamps.size()
        << ", the last " << (stamps.empty() ? -1 : static_cast<long long>(stamps.back() / 16'667'000)) << ", dropped "
        << dropped << " in " << runs << " runs, thrown away " << discarded;
    Clock::duration longest{};
    for (size_t i = 0; i < arrivals.size(); ++i) {
        const auto at = pushed_at.find(stamps[i]);
        ASSERT_NE(at, pushed_at.end()) << "a decoded frame with a time never pushed: " << stamps[i];
        longest = std::max(longest, arrivals[i].at - at->second);
    }
    // About 32 frames of 20 ms at most; generous for a loaded machine.
    EXPECT_LT(longest, 3s);
    // Decoding went on after the last keyframe taken.
    ASSERT_TRUE(last_keyframe);
    EXPECT_NE(std::find(stamps.begin(), stamps.end(), *last_keyframe), stamps.end());
    // Every frame was decoded, dropped or thrown away; a frame in the decoder
    // when a backlog is thrown away may go too.
    const size_t accounted = arrivals.size() + dropped + discarded;
    EXPECT_LE(accounted, kFrames);
    EXPECT_GE(accounted + runs, kFrames);
    std::printf("%s every %lld ms: at most %llu frames (%llu bytes) waiting, %zu decoded, %zu dropped in %zu runs, "
                "%llu thrown away, longest wait %lld ms\n",
                codec.c_str(), static_cast<long long>(gap.count()), static_cast<unsigned long long>(most_buffers),
                static_cast<unsigned long long>(most_bytes), arrivals.size(), dropped, runs,
                static_cast<unsigned long long>(discarded),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));

    // At full speed again, frames from the next keyframe reach the output.
    held.reset();
    const size_t shown = hub->arrivals().size();
    for (size_t i = kFrames; i < kFrames + 30; ++i) {
        const auto& unit = units[i];
        auto pushed = decoder->push(unit.data, i * 16'667, unit.keyframe);
        ASSERT_TRUE(pushed) << pushed.error().message();
        EXPECT_FALSE(pushed->dropped) << i;  // it starts with a keyframe
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(hub->wait_count(shown + 10)) << "shown after the run: " << hub->arrivals().size() - shown;
}

INSTANTIATE_TEST_SUITE_P(Floods, FallingBehind,
                         ::testing::Values(Flood{"h264", 0ms}, Flood{"hevc", 0ms}, Flood{"h264", 4ms},
                                           Flood{"hevc", 4ms}),
                         [](const auto& info) {
                             return std::string(info.param.codec) + "_every_" +
                                    std::to_string(info.param.gap.count()) + "ms";
                         });

}  // namespace
}  // namespace vantorel::testing
