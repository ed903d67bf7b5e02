// The idle picture and the output keeper, against real outputs and a real
// decoder fed with the simulator's H.264.
#include "tests/support/video.hpp"

#include <thread>

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;

TEST(IdlePicture, FontSizeFollowsTheHeight) {
    const std::pair<uint32_t, uint32_t> cases[] = {{1080, 67}, {720, 45}, {180, 12}, {207, 12}, {208, 13}, {1, 12}};
    for (const auto& [height, font] : cases) EXPECT_EQ(video::idle_font_size(height), font) << height;
}

TEST(IdlePicture, RendersTextOnBlackAtTheOutputSize) {
    ASSERT_TRUE(gst::init());
    auto frame = video::render_idle_frame(1920, 1080);
    ASSERT_TRUE(frame) << frame.error().message();
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(frame->get(), &map, GST_MAP_READ));
    const std::span<const uint8_t> bytes(map.data, map.size);
    EXPECT_EQ(bytes.size(), 4147200u);
    const Yuv corner = yuv_at(bytes, 1920, 10, 10);
    EXPECT_EQ(corner.y, 16);
    EXPECT_EQ(corner.u, 128);
    EXPECT_EQ(corner.v, 128);
    // Bright text somewhere in the middle band, none near the top.
    int bright_middle = 0;
    int bright_top = 0;
    for (uint32_t y = 0; y < 1080; y += 2) {
        for (uint32_t x = 0; x < 1920; x += 2) {
            if (yuv_at(bytes, 1920, x, y).y > 200) ++(y > 400 && y < 680 ? bright_middle : bright_top);
        }
    }
    gst_buffer_unmap(frame->get(), &map);
    EXPECT_GT(bright_middle, 1000);
    EXPECT_EQ(bright_top, 0);
}

TEST(IdlePicture, BlackFallbackIsWholeYuy2Groups) {
    ASSERT_TRUE(gst::init());
    struct Case {
        uint32_t width, height;
        size_t bytes;
    };
    for (const Case& c : {Case{4, 2, 16}, Case{3, 3, 16}, Case{1920, 1080, 4147200}}) {
        auto frame = video::black_frame(c.width, c.height);
        ASSERT_EQ(gst_buffer_get_size(frame.get()), c.bytes);
        std::vector<uint8_t> bytes(c.bytes);
        gst_buffer_extract(frame.get(), 0, bytes.data(), bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], i % 2 == 0 ? 0x10 : 0x80) << i;
        EXPECT_FALSE(GST_BUFFER_PTS_IS_VALID(frame.get()));
    }
}

// Decoded smpte frames have a white bar at the top left; the idle picture
// is black there.
constexpr int kDecoded = 1;
constexpr int kIdle = 2;
int classify(std::span<const uint8_t> frame) { return yuv_at(frame, 640, 40, 40).y > 128 ? kDecoded : kIdle; }

class OutputKeeper : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gst::init());
        auto built = video::build_output(640, 360, 30, OutputKind::Wincam, effects, slots);
        ASSERT_TRUE(built) << built.error().message();
        output = std::move(*built);
    }
    std::shared_ptr<EffectsSlot> effects = std::make_shared<EffectsSlot>();
    std::shared_ptr<FrameSlots> slots = std::make_shared<FrameSlots>();
    std::shared_ptr<VideoOutput> output;
};

TEST_F(OutputKeeper, NewOutputShowsTheIdlePictureAtOnceAndThenRepeatedly) {
    auto hub = PadWatch::hub(*output, classify);
    auto wincam = gst::find_element(output->virtual_output->pipeline.get(), "wincam");
    PadWatch camera(wincam.get(), "sink");
    const auto started = Clock::now();
    video::start_output_keeper(output);

    ASSERT_TRUE(hub->wait_count(1));
    ASSERT_TRUE(camera.wait_count(1));
    EXPECT_EQ(hub->arrivals()[0].kind, kIdle);
    // Idle frames every pass (200 ms apart), not faster. The first frame
    // reaches the hub late, while its caps are negotiated (on a slow machine
    // together with the second), which squeezes the spacing right after it.
    // So the spacing is the mean over ten passes after the first three, and
    // half a pass is enough: a frame late at the start of the ten can only
    // shorten them, a keeper that pushed twice a pass would halve them.
    ASSERT_TRUE(hub->wait_count(14));
    const auto a = hub->arrivals();
    for (const auto& arrival : a) EXPECT_EQ(arrival.kind, kIdle);
    EXPECT_GE(a[13].at - a[3].at, 10 * 100ms);
    const auto mean = std::chrono::duration_cast<std::chrono::milliseconds>(a[13].at - a[3].at) / 10;
    std::printf("idle frames %lld ms apart on average\n", static_cast<long long>(mean.count()));
    EXPECT_LT(a[0].at - started, 5s);  // rendering plus one pass, generous for a loaded machine

    // Idle frames go through the preview branch like any other frame.
    const auto deadline = Clock::now() + 20s;
    while ((!video::latest_preview(*slots) || video::latest_preview(*slots)->number < 2) && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(video::latest_preview(*slots), nullptr);
    EXPECT_GE(video::latest_preview(*slots)->number, 2u);
}

TEST_F(OutputKeeper, IdlePictureReturnsAfterTheLastFrameAndStopsWhileFramesFlow) {
    auto units = encode("h264", 90, 640, 360, 30);
    ASSERT_EQ(units.size(), 90u);
    auto hub = PadWatch::hub(*output, classify);
    video::start_output_keeper(output);
    ASSERT_TRUE(hub->wait_count(1));  // the first idle frame

    auto decoder = video::build_decoder(stream_format("h264"), output, false);
    ASSERT_TRUE(decoder) << decoder.error().message();

    // Paced like a phone: 30 frames a second.
    auto feed = [&](size_t from, size_t to) {
        auto next = Clock::now();
        for (size_t i = from; i < to; ++i) {
            ASSERT_TRUE(decoder->push(units[i].data, units[i].pts_us, units[i].keyframe));
            next += 33ms;
            std::this_thread::sleep_until(next);
        }
    };
    const auto count_kind = [](const std::vector<PadWatch::Arrival>& a, int kind) {
        return std::count_if(a.begin(), a.end(), [kind](const auto& x) { return x.kind == kind; });
    };

    feed(0, 45);
    // The outputs' queues may drop a frame on a loaded machine.
    ASSERT_TRUE(hub->wait_for([&](const auto& a) { return count_kind(a, kDecoded) >= 40; }));
    std::this_thread::sleep_for(100ms);  // the rest of the burst
    auto a = hub->arrivals();
    const auto first_decoded = std::find_if(a.begin(), a.end(), [](const auto& x) { return x.kind == kDecoded; });
    const auto last_decoded = std::find_if(a.rbegin(), a.rend(), [](const auto& x) { return x.kind == kDecoded; });
    // No idle frame between the first and the last decoded frame.
    EXPECT_EQ(std::count_if(first_decoded, last_decoded.base(), [](const auto& x) { return x.kind == kIdle; }), 0);
    const auto last_decoded_at = last_decoded->at;

    // After the last decoded frame the idle picture comes back within
    // 0.5 to 0.7 s (the margin above is for a loaded machine).
    const size_t seen = a.size();
    ASSERT_TRUE(hub->wait_for([&](const auto& x) { return x.size() > seen && x.back().kind == kIdle; }));
    a = hub->arrivals();
    const auto gap = a[seen].at - last_decoded_at;
    EXPECT_GE(gap, 450ms);
    EXPECT_LE(gap, 1000ms);
    std::printf("idle picture %lld ms after the last decoded frame\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()));

    // Frames again (from the next keyframe): the idle picture stops.
    const auto decoded_before = count_kind(hub->arrivals(), kDecoded);
    feed(60, 90);
    ASSERT_TRUE(hub->wait_for([&](const auto& x) { return count_kind(x, kDecoded) >= decoded_before + 25; }));
    std::this_thread::sleep_for(100ms);
    a = hub->arrivals();
    const auto resumed = std::find_if(a.begin() + static_cast<long>(seen), a.end(),
                                      [](const auto& x) { return x.kind == kDecoded; });
    const auto stop = std::find_if(a.rbegin(), a.rend(), [](const auto& x) { return x.kind == kDecoded; });
    EXPECT_EQ(std::count_if(resumed, stop.base(), [](const auto& x) { return x.kind == kIdle; }), 0);
}

TEST_F(OutputKeeper, ReportsBusErrorsAndLetsTheOutputGo) {
    LogCapture logs("vantorel_receiver::video");
    video::start_output_keeper(output);
    // An error posted on the virtual camera's pipeline, as a failing sink would.
    gst::Ref<GstBus> bus(gst_element_get_bus(output->virtual_output->pipeline.get()));
    gst::ErrorRef error(g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, "device gone"));
    gst_bus_post(bus.get(), gst_message_new_error(nullptr, error.get(), "unplugged"));

    const auto deadline = Clock::now() + 20s;
    while (logs.count("warning: output error: device gone (unplugged)") == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(logs.count("warning: output error: device gone (unplugged)"), 1u);

    // The keeper holds the output only weakly.
    std::weak_ptr<VideoOutput> weak = output;
    output.reset();
    while (!weak.expired() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vantorel::testing
