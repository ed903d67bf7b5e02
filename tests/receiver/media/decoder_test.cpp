// The decoder pipeline and the decoded-frame callback, with the simulator's
// real H.264 and HEVC.
#include "tests/support/video.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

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

TEST(DecoderElements, MissingHardwareDecoderFallsBackWithOneWarning) {
    ASSERT_TRUE(gst::init());
    {
        LogCapture logs("vantorel_receiver::video");
        auto h264 = video::decoder_elements("h264", true);
        auto hevc = video::decoder_elements("hevc", true);
        ASSERT_TRUE(h264);
        ASSERT_TRUE(hevc);
        EXPECT_EQ(h264->decoder, "avdec_h264");
        EXPECT_EQ(hevc->decoder, "avdec_h265");
        EXPECT_EQ(logs.lines(), (std::vector<std::string>{"warning: d3d11h264dec not available, falling back to avdec_h264",
                                                          "warning: d3d11h265dec not available, falling back to avdec_h265"}));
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
// of any size.
struct CallbackPipeline {
    gst::Pipeline pipeline;
    gst::Ref<GstElement> src;

    explicit CallbackPipeline(std::shared_ptr<VideoOutput> output) {
        auto parsed = gst::parse_pipeline("appsrc name=src format=time ! appsink name=sink sync=false");
        EXPECT_TRUE(parsed);
        pipeline.reset(parsed->release());
        src = gst::find_element(pipeline.get(), "src");
        auto sink = gst::find_element(pipeline.get(), "sink");
        video::handle_decoded_frames(sink.get(), std::move(output));
        EXPECT_TRUE(gst::play(pipeline.get(), "callback test"));
    }
    void push(const std::vector<uint8_t>& bytes) {
        GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        GST_BUFFER_PTS(buffer) = 12345;
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer), GST_FLOW_OK);
    }
    // A YUY2 frame whose rows are `stride` bytes apart, as its video meta says.
    void push_padded(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height, size_t stride) {
        GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
        gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(stride)};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_YUY2, width, height, 1,
                                       offsets, strides);
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer), GST_FLOW_OK);
    }
};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

TEST_F(DecoderTest, IdentityTablesPassFramesUnchangedAndTimesAreRestamped) {
    auto output = make_output(64, 36);
    auto hub = PadWatch::hub(*output);
    CallbackPipeline callback(output);
    const auto frame = random_bytes(64 * 36 * 2, 1);
    callback.push(frame);
    ASSERT_TRUE(hub->wait_count(1));
    EXPECT_EQ(hub->last_frame(), frame);
    EXPECT_NE(hub->timestamps()[0], GstClockTime{12345});  // stamped by the hub on arrival
}

TEST_F(DecoderTest, ShortFrameGoesOnUnprocessedWithOneDebugLine) {
    LogCapture logs("vantorel_receiver::video", spdlog::level::debug);
    Effects look;
    look.look = Look::vivid;
    effects::store(*effects, look);
    auto output = make_output(64, 36);
    auto hub = PadWatch::hub(*output);
    CallbackPipeline callback(output);
    video::request_snapshot(*slots);

    // One frame at a time, so no output queue drops one.
    const auto short_frame = random_bytes(100, 2);
    callback.push(short_frame);
    ASSERT_TRUE(hub->wait_count(1));
    callback.push(short_frame);
    ASSERT_TRUE(hub->wait_count(2));
    EXPECT_EQ(hub->last_frame(), short_frame);
    EXPECT_EQ(logs.count("debug: frame is 100 bytes, expected 4608; skipping effects"), 1u);

    auto thumbnail = video::latest_thumbnail(*slots);
    ASSERT_NE(thumbnail, nullptr);
    ASSERT_EQ(thumbnail->data.size(), 160u * 90 * 2);
    for (size_t i = 0; i < thumbnail->data.size(); ++i) ASSERT_EQ(thumbnail->data[i], i % 2 ? 0x80 : 0x10) << i;
    auto snapshot = video::take_snapshot(*slots);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->data, short_frame);
    EXPECT_EQ(snapshot->width, 64u);

    // A whole frame gets the look.
    const auto whole = random_bytes(64 * 36 * 2, 3);
    callback.push(whole);
    ASSERT_TRUE(hub->wait_count(3));
    auto expected = whole;
    effects::apply_tables(*effects->tables(), expected);
    EXPECT_EQ(hub->last_frame(), expected);
}

// A decoder may hand frames whose rows are padded (its pool aligns them);
// the buffer's video meta says how far apart they are. The thumbnail and the
// snapshot follow it: an upright edge stays upright, and the padding stays out.
TEST_F(DecoderTest, PaddedRowsAreReadByTheirStride) {
    constexpr uint32_t kWidth = 64, kHeight = 36;
    constexpr size_t kStride = kWidth * 2 + 24;
    auto output = make_output(kWidth, kHeight);
    CallbackPipeline callback(output);
    video::request_snapshot(*slots);

    // White left half, black right half; the padding is bright noise that a
    // read at the wrong stride would pull into the picture.
    std::vector<uint8_t> bytes(kStride * kHeight, 0xEE);
    std::vector<uint8_t> packed;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; x += 2) {
            const uint8_t luma = x < kWidth / 2 ? 235 : 16;
            const uint8_t group[4] = {luma, 128, luma, 128};
            std::copy(group, group + 4, bytes.begin() + static_cast<long>(y * kStride + x * 2));
            packed.insert(packed.end(), group, group + 4);
        }
    }
    callback.push_padded(bytes, kWidth, kHeight, kStride);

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
    callback.push(random_bytes(64 * 36 * 2, 4));
    ASSERT_TRUE(hub->wait_count(1));
    const auto frame = hub->last_frame();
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

    uint64_t pts = 0;
    for (size_t i = 0; i < 10; ++i, pts += 33'333) ASSERT_TRUE(decoder->push(units[i].data, pts, units[i].keyframe));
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
    }
    const size_t before = hub->arrivals().size();
    for (size_t i = 30; i < 60; ++i, pts += 33'333) ASSERT_TRUE(decoder->push(units[i].data, pts, units[i].keyframe));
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

}  // namespace
}  // namespace vantorel::testing
