// The idle picture and the output keeper, against real outputs and a real
// decoder fed with the simulator's H.264.
#include "tests/support/video.hpp"

#include <optional>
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

    // Idle frames give the preview like any other frame.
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

    // A burst has ended when the idle picture follows its last decoded
    // frame. A loaded machine may decode fewer of its frames (the decoder
    // drops up to the next keyframe when it falls behind, the outputs' queues
    // drop the oldest frame), but never shows the idle picture within it.
    struct Burst {
        std::vector<PadWatch::Arrival> arrivals;
        size_t first_decoded = 0;
        size_t last_decoded = 0;
        size_t idle_after = 0;  // the first idle frame after the burst
    };
    const auto burst_from = [&](size_t from) {
        Burst b;
        const auto ended = [&](const std::vector<PadWatch::Arrival>& a) {
            std::optional<size_t> first, last;
            for (size_t i = from; i < a.size(); ++i) {
                if (a[i].kind == kDecoded) {
                    if (!first) first = i;
                    last = i;
                } else if (last) {
                    b = {a, *first, *last, i};
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(hub->wait_for(ended)) << "no idle picture after the frames";
        return b;
    };
    const auto idle_within = [](const Burst& b) {
        return std::count_if(b.arrivals.begin() + static_cast<long>(b.first_decoded),
                             b.arrivals.begin() + static_cast<long>(b.last_decoded),
                             [](const auto& x) { return x.kind == kIdle; });
    };

    feed(0, 45);
    const Burst first = burst_from(0);
    ASSERT_FALSE(first.arrivals.empty());
    EXPECT_GE(count_kind(first.arrivals, kDecoded), 15) << "at least the frames from the second keyframe on";
    EXPECT_EQ(idle_within(first), 0);

    // After the last decoded frame the idle picture comes back within
    // 0.5 to 0.7 s (the margin below is for a loaded machine).
    const auto gap = first.arrivals[first.idle_after].at - first.arrivals[first.last_decoded].at;
    EXPECT_GE(gap, 450ms);
    EXPECT_LE(gap, 1000ms);
    std::printf("idle picture %lld ms after the last decoded frame\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()));

    // Frames again (from the next keyframe): the idle picture stops.
    const size_t seen = hub->arrivals().size();
    feed(60, 90);
    const Burst again = burst_from(seen);
    ASSERT_FALSE(again.arrivals.empty());
    EXPECT_GE(count_kind(again.arrivals, kDecoded) - count_kind(first.arrivals, kDecoded), 15);
    EXPECT_EQ(idle_within(again), 0);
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
