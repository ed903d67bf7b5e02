// Output hub and virtual-camera pipelines: caps, sizes, the kinds, frames
// pushed through them, and bus errors.
#include "tests/support/video.hpp"

#include "core/unique_fd.hpp"

#include <gst/app/gstappsrc.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;

std::string caps_text(GstCaps* caps) {
    gst::CharRef text(gst_caps_to_string(caps));
    return text.get();
}

std::string src_caps(GstElement* appsrc) {
    gst::MiniRef<GstCaps> caps(gst_app_src_get_caps(GST_APP_SRC(appsrc)));
    return caps ? caps_text(caps.get()) : "";
}

gst::MiniRef<GstBuffer> yuy2_frame(uint32_t width, uint32_t height, uint8_t y, uint8_t u, uint8_t v) {
    const size_t bytes = size_t{width} * height * 2;
    gst::MiniRef<GstBuffer> buffer(gst_buffer_new_allocate(nullptr, bytes, nullptr));
    GstMapInfo map;
    gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE);
    for (size_t i = 0; i < bytes; i += 4) {
        map.data[i] = y;
        map.data[i + 1] = u;
        map.data[i + 2] = y;
        map.data[i + 3] = v;
    }
    gst_buffer_unmap(buffer.get(), &map);
    return buffer;
}

class VideoOutputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gst::init()); }
    std::shared_ptr<EffectsSlot> effects = std::make_shared<EffectsSlot>();
    std::shared_ptr<FrameSlots> slots = std::make_shared<FrameSlots>();
};

TEST_F(VideoOutputTest, CapsCarrySizeAndOptionalRate) {
    auto with_rate = video::output_caps(1920, 1080, 30);
    ASSERT_TRUE(with_rate);
    EXPECT_EQ(caps_text(with_rate->get()),
              "video/x-raw, format=(string)YUY2, width=(int)1920, height=(int)1080, "
              "pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)30/1");
    auto without = video::output_caps(1280, 720, std::nullopt);
    ASSERT_TRUE(without);
    EXPECT_EQ(caps_text(without->get()),
              "video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)720, pixel-aspect-ratio=(fraction)1/1");
}

TEST_F(VideoOutputTest, SizesOutOfRangeAreRefusedClearly) {
    struct Case {
        uint32_t width, height;
        const char* message;
    };
    const Case cases[] = {
        {0, 1080, "picture size 0x1080 is out of range (1 to 8192 pixels a side)"},
        {1920, 0, "picture size 1920x0 is out of range (1 to 8192 pixels a side)"},
        {8193, 1080, "picture size 8193x1080 is out of range (1 to 8192 pixels a side)"},
        {4294967295u, 4294967295u,
         "picture size 4294967295x4294967295 is out of range (1 to 8192 pixels a side)"},
    };
    for (const auto& c : cases) {
        auto caps = video::output_caps(c.width, c.height, 30);
        ASSERT_FALSE(caps);
        EXPECT_EQ(caps.error().message(), c.message);
        auto output = video::build_output(c.width, c.height, 30, OutputKind::None, effects, slots);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().message(), c.message);
        auto idle = video::render_idle_frame(c.width, c.height);
        ASSERT_FALSE(idle);
        EXPECT_EQ(idle.error().message(), c.message);
    }
    // A picture whose 640-wide preview would be far past the limit.
    auto narrow = video::build_output(16, 8192, 30, OutputKind::None, effects, slots);
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error().message(), "picture size 16x8192 is out of range (its preview would be 640x327680)");
    // Without a preview the same size is fine.
    EXPECT_TRUE(video::build_output(16, 8192, 30, OutputKind::None, effects, nullptr));
}

// YUY2 rows of an odd width are padded and NV12 has no chroma for an odd
// row or column, so frames are only ever made at even sizes. An output asked
// for at an odd size (a settings file may hold one) is built one pixel
// smaller on that side, and says so.
TEST_F(VideoOutputTest, OddOutputSizesAreMadeEvenAndSaySo) {
    struct Case {
        uint32_t width, height, made_width, made_height;
    };
    const Case cases[] = {{641, 361, 640, 360}, {640, 361, 640, 360}, {1921, 1080, 1920, 1080},
                          {1, 1, 2, 2},         {8191, 15, 8190, 14}, {1280, 720, 1280, 720}};
    for (const auto& c : cases) {
        const std::string asked = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string made = std::to_string(c.made_width) + "x" + std::to_string(c.made_height);
        SCOPED_TRACE(asked);
        LogCapture logs("vantorel_receiver::video");
        auto output = video::build_output(c.width, c.height, 30, OutputKind::Wincam, effects, slots);
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_EQ((*output)->width, c.made_width);
        EXPECT_EQ((*output)->height, c.made_height);
        EXPECT_EQ(src_caps((*output)->appsrc.get()),
                  "video/x-raw, format=(string)YUY2, width=(int)" + std::to_string(c.made_width) +
                      ", height=(int)" + std::to_string(c.made_height) +
                      ", pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)30/1");
        ASSERT_TRUE((*output)->virtual_output);
        const auto [nv12_width, nv12_height] = video::wincam_size(c.made_width, c.made_height);
        EXPECT_EQ(nv12_width % 2, 0u);
        EXPECT_EQ(nv12_height % 2, 0u);
        if (asked == made) {
            EXPECT_TRUE(logs.lines().empty());
        } else {
            EXPECT_EQ(logs.lines(), std::vector<std::string>{"warning: output size " + asked +
                                                             " has an odd side; using " + made});
        }
    }
}

// Where frames are made, an odd size is a mistake of the caller's and is
// refused before any frame exists.
TEST_F(VideoOutputTest, OddSizesAreRefusedWhereFramesAreMade) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{641, 361}, {640, 361}, {641, 360}, {1, 1}};
    for (const auto& [width, height] : sizes) {
        const std::string message = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " has an odd side (frames need an even width and height)";
        SCOPED_TRACE(message);
        const auto checked = video::check_size(width, height);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), message);
        auto caps = video::output_caps(width, height, 30);
        ASSERT_FALSE(caps);
        EXPECT_EQ(caps.error().message(), message);
        auto idle = video::render_idle_frame(width, height);
        ASSERT_FALSE(idle);
        EXPECT_EQ(idle.error().message(), message);
        auto wincam = video::build_virtual_output(OutputKind::Wincam, width, height, 30);
        ASSERT_FALSE(wincam);
        EXPECT_EQ(wincam.error().message(), message);
    }
}

TEST_F(VideoOutputTest, PreviewAndFrameSectionSizes) {
    struct Case {
        uint32_t width, height;
        uint64_t preview;
        std::pair<uint32_t, uint32_t> wincam;
    };
    const Case cases[] = {
        {1920, 1080, 360, {1920, 1080}}, {1280, 720, 360, {1280, 720}},    {720, 1280, 1136, {1920, 1080}},
        {1080, 1920, 1136, {1920, 1080}}, {640, 1, 2, {640, 1}},           {3840, 2160, 360, {1920, 1080}},
        {2560, 720, 180, {1920, 1080}},   {1921, 1080, 358, {1920, 1080}}, {641, 3, 2, {641, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(video::preview_height(c.width, c.height), c.preview);
        EXPECT_EQ(video::wincam_size(c.width, c.height), c.wincam);
    }
}

TEST_F(VideoOutputTest, HubFeedsPreviewAtSixHundredFortyWide) {
    auto output = video::build_output(1920, 1080, 30, OutputKind::None, effects, slots);
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ(src_caps((*output)->appsrc.get()),
              "video/x-raw, format=(string)YUY2, width=(int)1920, height=(int)1080, "
              "pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)30/1");
    EXPECT_FALSE((*output)->virtual_output);
    EXPECT_EQ((*output)->width, 1920u);
    EXPECT_EQ((*output)->fps, 30u);

    auto watch = PadWatch::hub(**output);
    video::push_frame(**output, yuy2_frame(1920, 1080, 235, 128, 128));
    ASSERT_TRUE(watch->wait_count(1));
    EXPECT_EQ(watch->last_frame().size(), 1920u * 1080 * 2);

    const auto deadline = Clock::now() + 20s;
    while (!video::latest_preview(*slots) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    auto preview = video::latest_preview(*slots);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->width, 640u);
    EXPECT_EQ(preview->height, 360u);
    ASSERT_EQ(preview->data.size(), 640u * 360 * 4);
    EXPECT_GT(preview->data[0], 240);  // white
    EXPECT_EQ(preview->data[3], 255);
}

// How many previews the slot has taken so far.
uint64_t previews_made(FrameSlots& slots) {
    auto preview = video::latest_preview(slots);
    return preview ? preview->number + 1 : 0;
}

// While the window is hidden no preview is made, from the first frame on,
// and the output keeps flowing; shown again, the next frame makes one.
TEST_F(VideoOutputTest, PausedPreviewMakesNothingUntilResumed) {
    auto output = video::build_output(640, 360, 30, OutputKind::None, effects, slots);
    ASSERT_TRUE(output) << output.error().message();
    auto hub = PadWatch::hub(**output);
    slots->preview_paused = true;
    for (int i = 0; i < 10; ++i) {
        video::push_frame(**output, yuy2_frame(640, 360, 16, 128, 128));
        std::this_thread::sleep_for(60ms);  // past the preview's rate
    }
    EXPECT_TRUE(hub->wait_count(8)) << "the output keeps flowing: " << hub->arrivals().size();
    EXPECT_EQ(previews_made(*slots), 0u);

    slots->preview_paused = false;
    video::push_frame(**output, yuy2_frame(640, 360, 16, 128, 128));
    EXPECT_EQ(previews_made(*slots), 1u);
    std::this_thread::sleep_for(60ms);
    video::push_frame(**output, yuy2_frame(640, 360, 16, 128, 128));
    EXPECT_EQ(previews_made(*slots), 2u);
}

TEST_F(VideoOutputTest, PreviewKeepsItsRateAfterASlowStretch) {
    auto output = video::build_output(640, 360, 30, OutputKind::None, effects, slots);
    ASSERT_TRUE(output) << output.error().message();
    auto push = [&](int count, std::chrono::milliseconds every) {
        auto next = Clock::now();
        for (int i = 0; i < count; ++i) {
            video::push_frame(**output, yuy2_frame(640, 360, 16, 128, 128));
            next += every;
            std::this_thread::sleep_until(next);
        }
    };
    push(10, 200ms);  // as the idle picture comes
    const uint64_t slow = previews_made(*slots);
    EXPECT_EQ(slow, 10u) << "every frame of a slow stretch gives a preview";
    const auto fast_start = Clock::now();
    push(45, 33ms);  // then a phone at 30 frames a second
    const double seconds = std::chrono::duration<double>(Clock::now() - fast_start).count();
    const uint64_t fast = previews_made(*slots) - slow;
    EXPECT_LE(static_cast<double>(fast), 20 * seconds + 2) << "previews in " << seconds << " s";
    EXPECT_GE(fast, 15u);
}

TEST_F(VideoOutputTest, ConsoleOutputMakesNoPreview) {
    auto output = video::build_output(1280, 720, 30, OutputKind::None, effects, nullptr);
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ((*output)->frames, nullptr);
    EXPECT_FALSE(video::preview_due(**output));
    auto watch = PadWatch::hub(**output);
    video::push_frame(**output, yuy2_frame(1280, 720, 16, 128, 128));
    EXPECT_TRUE(watch->wait_count(1));
}

// The frame-section branch hands YUY2 frames of at most Full HD to its sink,
// whose writer packs them as NV12 into the section.
TEST_F(VideoOutputTest, WincamPipelineHandsYuy2OfAtMostFullHdToItsSink) {
    struct Case {
        uint32_t width, height, sink_width, sink_height;
    };
    const Case cases[] = {{1920, 1080, 1920, 1080}, {2560, 720, 1920, 1080}, {640, 360, 640, 360}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto output = video::build_output(c.width, c.height, 30, OutputKind::Wincam, effects, nullptr);
        ASSERT_TRUE(output) << output.error().message();
        ASSERT_TRUE((*output)->virtual_output);
        auto sink = gst::find_element((*output)->virtual_output->pipeline.get(), "wincam");
        ASSERT_TRUE(sink);
        ASSERT_TRUE(GST_IS_APP_SINK(sink.get()));
        PadWatch watch(sink.get(), "sink");
        video::push_frame(**output, yuy2_frame(c.width, c.height, 81, 90, 240));
        ASSERT_TRUE(watch.wait_count(1));
        const auto frame = watch.last_frame();
        ASSERT_EQ(frame.size(), size_t{c.sink_width} * c.sink_height * 2);
        EXPECT_NEAR(frame[0], 81, 2);  // Y0 U Y1 V
        EXPECT_NEAR(frame[1], 90, 2);
        EXPECT_NEAR(frame[3], 240, 2);
        gst::Ref<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
        gst::MiniRef<GstCaps> caps(gst_pad_get_current_caps(pad.get()));
        const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
        EXPECT_STREQ(gst_structure_get_string(s, "format"), "YUY2");
        int width = 0, height = 0;
        EXPECT_TRUE(gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height));
        EXPECT_EQ(width, static_cast<int>(c.sink_width));
        EXPECT_EQ(height, static_cast<int>(c.sink_height));
    }
}

TEST_F(VideoOutputTest, DevicePathIsAPropertyNeverPartOfTheDescription) {
    // A path holding launch syntax stays one (missing) device; it cannot add
    // an element. Neither this path nor a file that is no v4l2 device starts.
    for (const char* path : {"/nonexistent/video9 ! fakesink name=injected", "/dev/null"}) {
        SCOPED_TRACE(path);
        auto built = video::build_virtual_output(OutputKind::v4l2(path), 640, 360, 30);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().message(), "starting the virtual camera");
    }
}

TEST_F(VideoOutputTest, ReplacingTheVirtualPipelineAndFailingLeavesTheHubRunning) {
    auto output = video::build_output(640, 360, 30, OutputKind::None, effects, nullptr);
    ASSERT_TRUE(output) << output.error().message();
    auto& out = **output;

    ASSERT_TRUE(video::set_virtual_output(out, OutputKind::Wincam));
    ASSERT_TRUE(out.virtual_output);
    EXPECT_TRUE(gst::find_element(out.virtual_output->pipeline.get(), "wincam"));

    auto failed = video::set_virtual_output(out, OutputKind::v4l2("/nonexistent/video9"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "starting the virtual camera");
    EXPECT_FALSE(out.virtual_output);

    auto watch = PadWatch::hub(out);
    video::push_frame(out, yuy2_frame(640, 360, 16, 128, 128));
    EXPECT_TRUE(watch->wait_count(1));

    ASSERT_TRUE(video::set_virtual_output(out, OutputKind::None));
    EXPECT_FALSE(out.virtual_output);
}

TEST_F(VideoOutputTest, StalledVirtualPipelineKeepsAtMostTwoFrames) {
    auto output = video::build_output(640, 360, 30, OutputKind::Wincam, effects, nullptr);
    ASSERT_TRUE(output) << output.error().message();
    auto& out = **output;
    // The sink fails every frame, as a device that went away would: the
    // pipeline's streaming stops with an error.
    auto sink = gst::find_element(out.virtual_output->pipeline.get(), "wincam");
    gst::Ref<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer) {
            GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
            return GST_PAD_PROBE_HANDLED;
        },
        nullptr, nullptr);
    auto hub = PadWatch::hub(out);
    gst::Ref<GstBus> bus(gst_element_get_bus(out.virtual_output->pipeline.get()));
    for (int i = 0; i < 100; ++i) {
        video::push_frame(out, yuy2_frame(640, 360, 16, 128, 128));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(gst::take_bus_error(bus.get()));
    guint64 queued = 0;
    g_object_get(out.virtual_output->appsrc.get(), "current-level-buffers", &queued, nullptr);
    EXPECT_LE(queued, 2u);
    EXPECT_TRUE(hub->wait_count(50)) << "the hub goes on: " << hub->arrivals().size();
}

// Sinks that take the console rather than a window, or need a server that
// is not here; DirectFB's own thread has crashed this test program.
void window_sinks_only() {
    for (const char* other : {"kmssink", "dfbvideosink", "waylandsink", "gtkwaylandsink"}) {
        if (GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), other)) {
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
            gst_object_unref(feature);
        }
    }
}

// An X server of its own for the window output: Xvfb on a free display,
// started with posix_spawn (nothing runs between fork and exec in this
// many-threaded process) and stopped when this goes. It must not reset when
// its last client goes: a connection made during the reset is refused.
class PrivateXServer {
public:
    PrivateXServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // The server writes its display number to a descriptor of its own.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFd);
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-nolisten", "tcp",
                                         "-noreset", "-screen", "0", "1280x720x24"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        std::string text;
        char buf[32];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) text.append(buf, static_cast<size_t>(n));
            if (text.find('\n') != std::string::npos) break;
        }
        ::close(fds[0]);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (!text.empty()) display_ = ":" + text;
    }
    ~PrivateXServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    const std::string& display() const { return display_; }

private:
    static constexpr int kDisplayFd = 9;
    pid_t pid_ = -1;
    std::string display_;
};

// Why a plain X window sink cannot open the display, or empty when it can:
// the line between a fault of ours and a display that is not usable.
std::string x_sink_trouble() {
    auto parsed = gst::parse_pipeline("fakesrc num-buffers=0 ! ximagesink");
    if (!parsed) return parsed.error().message();
    gst::Ref<GstElement> pipeline = std::move(*parsed);
    std::string trouble;
    if (gst_element_set_state(pipeline.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst::Ref<GstBus> bus(gst_element_get_bus(pipeline.get()));
        trouble = gst::take_bus_error(bus.get()).value_or("ximagesink refused to start");
    }
    gst::stop(pipeline.get());
    return trouble;
}

TEST_F(VideoOutputTest, WindowOutputShowsFramesOnTheDisplay) {
    PrivateXServer x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    ::setenv("DISPLAY", x.display().c_str(), 1);
    // Only X window sinks for this display.
    window_sinks_only();
    if (const auto trouble = x_sink_trouble(); !trouble.empty()) {
        GTEST_SKIP() << "the private display takes no window: " << trouble;
    }
    auto output = video::build_output(640, 360, 30, OutputKind::Window, effects, nullptr);
    ASSERT_TRUE(output) << output.error().message();
    auto& out = **output;
    ASSERT_TRUE(out.virtual_output);
    // autovideosink picks its real sink when it starts; watch that sink.
    auto automatic = gst::find_by_factory(out.virtual_output->pipeline.get(), "autovideosink");
    ASSERT_TRUE(automatic);
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(automatic.get()));
    GValue item = G_VALUE_INIT;
    ASSERT_EQ(gst_iterator_next(it, &item), GST_ITERATOR_OK);
    gst::Ref<GstElement> actual(GST_ELEMENT(g_value_dup_object(&item)));
    g_value_unset(&item);
    gst_iterator_free(it);
    GstElementFactory* factory = gst_element_get_factory(actual.get());
    ASSERT_NE(factory, nullptr);
    EXPECT_STRNE(GST_OBJECT_NAME(factory), "fakesink") << "a window sink, not the fallback";
    PadWatch shown(actual.get(), "sink", nullptr, false);
    for (int i = 0; i < 3; ++i) video::push_frame(out, yuy2_frame(640, 360, 235, 128, 128));
    EXPECT_TRUE(shown.wait_count(1));
    gst::Ref<GstBus> bus(gst_element_get_bus(out.virtual_output->pipeline.get()));
    EXPECT_FALSE(gst::take_bus_error(bus.get()));
    output->reset();  // closes the window before the server goes
}

// A display that takes connections and never answers: an X client opening
// it waits until its connection is dropped, `hold` after it was made. It
// listens on the abstract socket X clients try first for display :N.
class SilentDisplay {
public:
    explicit SilentDisplay(std::chrono::milliseconds hold) : hold_(hold) {
        for (int n = 700; n < 800 && !listener_.valid(); ++n) {
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!fd.valid()) return;
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            std::memcpy(addr.sun_path + 1, path.data(), path.size());  // sun_path[0] = 0: abstract
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) continue;
            if (::listen(fd.get(), 16) != 0) continue;
            listener_ = std::move(fd);
            name_ = ":" + std::to_string(n);
        }
        if (listener_.valid()) thread_ = std::thread([this] { serve(); });
    }
    ~SilentDisplay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    // ":N", or empty when no display number was free.
    const std::string& name() const { return name_; }
    size_t connections() const { return connections_.load(); }

private:
    void serve() {
        std::vector<std::pair<UniqueFd, Clock::time_point>> held;
        while (!stop_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (client.valid()) {
                    held.emplace_back(std::move(client), Clock::now());
                    ++connections_;
                }
            }
            std::erase_if(held, [&](const auto& c) { return Clock::now() - c.second >= hold_; });
        }
    }

    std::chrono::milliseconds hold_;
    UniqueFd listener_;
    std::string name_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> connections_{0};
    std::thread thread_;
};

// Replacing the virtual-camera pipeline can take long: a window sink waits
// for its display, a device for its driver. The decoder's thread pushes
// every frame through the same output meanwhile and must not wait for it.
TEST_F(VideoOutputTest, FramesKeepFlowingWhileAReplacementIsBuilt) {
    constexpr auto kHold = 1500ms;
    SilentDisplay display(kHold);
    if (display.name().empty()) GTEST_SKIP() << "no free display number";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    window_sinks_only();

    auto output = video::build_output(640, 360, 30, OutputKind::Wincam, effects, nullptr);
    ASSERT_TRUE(output) << output.error().message();
    auto& out = **output;
    auto hub = PadWatch::hub(out);
    const auto frame = yuy2_frame(640, 360, 16, 128, 128);

    std::atomic<bool> replacing{true};
    std::atomic<Clock::duration::rep> longest{0};
    std::atomic<int> pushes{0};
    std::thread pusher([&] {
        while (replacing) {
            const auto before = Clock::now();
            video::push_frame(out, gst::MiniRef<GstBuffer>(gst_buffer_ref(frame.get())));
            const auto took = (Clock::now() - before).count();
            if (took > longest) longest = took;
            ++pushes;
            std::this_thread::sleep_for(5ms);
        }
    });
    const auto started = Clock::now();
    const Status replaced = video::set_virtual_output(out, OutputKind::Window);
    const auto build_time = Clock::now() - started;
    replacing = false;
    pusher.join();

    // Without an X window sink here nothing waited, and there is nothing
    // to judge.
    if (display.connections() == 0) GTEST_SKIP() << "no window sink asked the display";
    ASSERT_GE(build_time, kHold);
    EXPECT_LT(Clock::duration(longest.load()), kHold / 2)
        << "a push waited " << std::chrono::duration<double>(Clock::duration(longest.load())).count() << " s";
    EXPECT_GE(pushes.load(), 10);
    EXPECT_TRUE(hub->wait_count(10));
    // Whether a window sink was found or not, the output has a pipeline
    // exactly when the replacement says it succeeded.
    EXPECT_EQ(replaced.ok(), out.virtual_output.has_value());
}

// Replacements racing pushes from several threads: every push finds either
// a whole pipeline or none, and the last replacement is what stays.
TEST_F(VideoOutputTest, ReplacementsWhileFramesArePushed) {
    auto output = video::build_output(640, 360, 30, OutputKind::None, effects, nullptr);
    ASSERT_TRUE(output) << output.error().message();
    auto& out = **output;
    auto hub = PadWatch::hub(out);
    const auto frame = yuy2_frame(640, 360, 16, 128, 128);

    std::atomic<bool> replacing{true};
    std::vector<std::thread> pushers;
    for (int i = 0; i < 2; ++i) {
        pushers.emplace_back([&] {
            while (replacing) {
                video::push_frame(out, gst::MiniRef<GstBuffer>(gst_buffer_ref(frame.get())));
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    const OutputKind kinds[] = {OutputKind::Wincam, OutputKind::None, OutputKind::v4l2("/nonexistent/video9"),
                                OutputKind::Wincam, OutputKind::Wincam};
    for (int round = 0; round < 3; ++round) {
        for (const auto& kind : kinds) {
            const Status replaced = video::set_virtual_output(out, kind);
            EXPECT_EQ(replaced.ok(), kind.variant != OutputKind::V4l2);
        }
    }
    replacing = false;
    for (auto& t : pushers) t.join();

    ASSERT_TRUE(out.virtual_output);
    EXPECT_TRUE(gst::find_element(out.virtual_output->pipeline.get(), "wincam"));
    const size_t before = hub->arrivals().size();
    video::push_frame(out, gst::MiniRef<GstBuffer>(gst_buffer_ref(frame.get())));
    EXPECT_TRUE(hub->wait_count(before + 1));
}

TEST(BusErrorText, FirstErrorWithDetailsAndLaterMessagesStay) {
    ASSERT_TRUE(gst::init());
    gst::Ref<GstBus> bus(gst_bus_new());
    EXPECT_FALSE(gst::take_bus_error(bus.get()));

    auto post_error = [&](const char* text, const char* debug) {
        gst::ErrorRef error(g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, text));
        gst_bus_post(bus.get(), gst_message_new_error(nullptr, error.get(), debug));
    };
    gst_bus_post(bus.get(), gst_message_new_eos(nullptr));
    post_error("could not decode", "bad slice");
    gst_bus_post(bus.get(), gst_message_new_eos(nullptr));
    post_error("second failure", nullptr);

    EXPECT_EQ(gst::take_bus_error(bus.get()), "could not decode (bad slice)");
    EXPECT_EQ(gst::take_bus_error(bus.get()), "second failure");
    EXPECT_FALSE(gst::take_bus_error(bus.get()));
    EXPECT_FALSE(gst_bus_have_pending(bus.get()));
}

}  // namespace
}  // namespace vantorel::testing
