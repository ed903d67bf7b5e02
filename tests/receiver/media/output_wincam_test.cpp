// The Wincam output end to end: the idle picture and decoded frames reach
// the shared frame section under its real name, in a child process whose
// /dev/shm is a private tmpfs so no other process's section is touched.
#include "frame_section/layout.hpp"
#include "platform/section/section.hpp"
#include "tests/support/section_reader.hpp"
#include "tests/support/video.hpp"

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildFlag = "VANTOREL_PRIVATE_SHM";

struct CommandRun {
    int status = -1;
    std::string output;
};

CommandRun run_command(const std::string& command) {
    CommandRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) run.output.append(chunk, n);
    run.status = ::pclose(pipe);
    return run;
}

// Runs the named test again in a child with a private /dev/shm. False when
// no mount namespace can be made here.
bool rerun_with_private_shm(const std::string& test, CommandRun& run) {
    const std::string unshare = "unshare --mount --map-root-user --propagation private ";
    if (run_command(unshare + "true").status != 0) return false;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    run = run_command(std::string(kChildFlag) + "=1 " + unshare +
                      "sh -c 'mount -t tmpfs tmpfs /dev/shm && exec \"$0\" --gtest_filter=\"$1\"' '" + self + "' '" +
                      test + "'");
    return true;
}

// At the top of a test: outside the child, runs the test again in it and
// reports its outcome; inside, goes on with the test body.
#define RUN_WITH_PRIVATE_SHM(test)                                                                \
    do {                                                                                          \
        if (std::getenv(kChildFlag) == nullptr) {                                                 \
            CommandRun run;                                                                       \
            if (!rerun_with_private_shm(test, run)) GTEST_SKIP() << "no private mount namespace here"; \
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;     \
            EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;   \
            return;                                                                               \
        }                                                                                         \
    } while (0)

// The frame section as the camera library makes it: under its real name,
// tagged with this version's magic.
struct TaggedSection {
    section::Handle handle;
    section::View view;

    static Result<TaggedSection> make() {
        auto handle = section::create(wincam::kSectionName, wincam::kSectionSize);
        if (!handle) return std::move(handle).error();
        auto view = section::map(*handle);
        if (!view) return std::move(view).error();
        TaggedSection made{std::move(*handle), std::move(*view)};
        std::atomic_ref<uint32_t>(made.header()->magic).store(wincam::kMagic, std::memory_order_release);
        return made;
    }
    wincam::SectionHeader* header() { return static_cast<wincam::SectionHeader*>(view.data()); }
};

Yuv nv12_at(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
    const size_t chroma = size_t{width} * height + size_t{y / 2} * width + (x & ~1u);
    return {frame[size_t{y} * width + x], frame[chroma], frame[chroma + 1]};
}

// Waits for a frame in the section that satisfies the condition.
bool wait_frame(wincam::SectionHeader* header, ReadFrame& frame, const std::function<bool(const ReadFrame&)>& done) {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
        if (read_latest(header, frame) == ReadOutcome::frame && done(frame)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(WincamOutput, IdlePictureAndDecodedFramesReachTheFrameSection) {
    RUN_WITH_PRIVATE_SHM("WincamOutput.IdlePictureAndDecodedFramesReachTheFrameSection");

    // The camera library's part: the section under its real name, tagged.
    auto section = TaggedSection::make();
    ASSERT_TRUE(section) << section.error().message();
    auto* header = section->header();

    ASSERT_TRUE(gst::init());
    auto effects = std::make_shared<EffectsSlot>();
    auto output = video::build_output(1920, 1080, 30, OutputKind::Wincam, effects, nullptr);
    ASSERT_TRUE(output) << output.error().message();
    video::start_output_keeper(*output);

    // With no phone, the idle picture: black at the corner, text in the middle.
    ReadFrame frame;
    ASSERT_TRUE(wait_frame(header, frame, [](const ReadFrame&) { return true; }));
    ASSERT_EQ(frame.width, 1920u);
    ASSERT_EQ(frame.height, 1080u);
    expect_yuv(nv12_at(frame.bytes, 1920, 1080, 10, 10), {16, 128, 128}, 2, "idle corner");
    size_t bright = 0;
    for (uint32_t x = 0; x < 1920; ++x) bright += frame.bytes[540 * 1920 + x] > 200 || frame.bytes[500 * 1920 + x] > 200;
    EXPECT_GT(bright, 50u) << "no idle text in the middle";

    // Then the phone's frames, turned and letterboxed.
    auto decoder = video::build_decoder(stream_format("h264", 90, true), *output, false);
    ASSERT_TRUE(decoder) << decoder.error().message();
    for (const auto& unit : encode("h264", 20)) ASSERT_TRUE(decoder->push(unit.data, unit.pts_us, unit.keyframe));
    const uint32_t band_y = 1080 * 3 / 14;  // the second band: yellow
    ASSERT_TRUE(wait_frame(header, frame, [&](const ReadFrame& f) {
        return std::abs(nv12_at(f.bytes, 1920, 1080, 800, band_y).y - kBars[1].y) < 12;
    }));
    for (int band = 0; band < 7; ++band) {
        const uint32_t y = static_cast<uint32_t>((2 * band + 1) * 1080 / 14);
        expect_yuv(nv12_at(frame.bytes, 1920, 1080, 800, y), kBars[band], 12, "band " + std::to_string(band));
    }
    expect_yuv(nv12_at(frame.bytes, 1920, 1080, 300, 540), {16, 128, 128}, 3, "border");
    EXPECT_GT(std::atomic_ref<uint64_t>(header->frames_written).load(), 1u);
}

// The picture at (x, y) of each copy of a frame.
using PixelAt = std::function<Yuv(uint32_t x, uint32_t y)>;

// The smpte bars fill the top two thirds of the picture; a sheared copy
// shows the wrong bar further down.
void expect_upright_bars(const PixelAt& at, uint32_t width, uint32_t height, int tolerance, const std::string& what) {
    for (uint32_t y = height / 40; y < height * 3 / 5; y += height / 40) {
        for (uint32_t bar = 0; bar < 7; ++bar) {
            const uint32_t x = (2 * bar + 1) * width / 14;
            const Yuv got = at(x, y);
            if (std::abs(got.y - kBars[bar].y) > tolerance || std::abs(got.u - kBars[bar].u) > tolerance ||
                std::abs(got.v - kBars[bar].v) > tolerance) {
                ADD_FAILURE() << what << ": bar " << bar << " at " << x << "," << y << " is " << got.y << "/" << got.u
                              << "/" << got.v;
                return;
            }
        }
    }
}

// An odd output size asked for: the frames are made at the even size below
// it, and the thumbnail, the snapshot and the frame section show the bars as
// upright as the phone sent them.
TEST(WincamOutput, OddOutputSizeKeepsEveryCopyUpright) {
    RUN_WITH_PRIVATE_SHM("WincamOutput.OddOutputSizeKeepsEveryCopyUpright");

    // The camera library's part: the section under its real name, tagged.
    auto section = TaggedSection::make();
    ASSERT_TRUE(section) << section.error().message();
    auto* header = section->header();

    ASSERT_TRUE(gst::init());
    auto effects = std::make_shared<EffectsSlot>();
    auto slots = std::make_shared<FrameSlots>();
    auto output = video::build_output(641, 361, 30, OutputKind::Wincam, effects, slots);
    ASSERT_TRUE(output) << output.error().message();
    const uint32_t width = (*output)->width, height = (*output)->height;
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 360u);

    auto decoder = video::build_decoder(stream_format("h264"), *output, false);
    ASSERT_TRUE(decoder) << decoder.error().message();
    video::request_snapshot(*slots);
    const auto units = encode("h264", 20);
    ASSERT_EQ(units.size(), 20u);
    for (const auto& unit : units) ASSERT_TRUE(decoder->push(unit.data, unit.pts_us, unit.keyframe));

    std::optional<SnapshotFrame> snapshot;
    const auto deadline = Clock::now() + 30s;
    while (!snapshot && Clock::now() < deadline) {
        snapshot = video::take_snapshot(*slots);
        if (!snapshot) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->data.size(), size_t{width} * height * 2);
    expect_upright_bars([&](uint32_t x, uint32_t y) { return yuv_at(snapshot->data, width, x, y); }, width, height,
                        12, "snapshot");

    auto thumbnail = video::latest_thumbnail(*slots);
    ASSERT_NE(thumbnail, nullptr);
    const uint32_t thumb_height = static_cast<uint32_t>(thumbnail->height);
    ASSERT_EQ(thumbnail->data.size(), size_t{160} * thumb_height * 2);
    expect_upright_bars([&](uint32_t x, uint32_t y) { return yuv_at(thumbnail->data, 160, x, y); }, 160,
                        thumb_height, 16, "thumbnail");

    // The writer opens the section when it first looks, and frames before
    // that are not written; the stream goes on, as a phone's would, until
    // one is in the section.
    ReadFrame frame;
    uint64_t pts = units.size() * 33'333;
    const auto stream_deadline = Clock::now() + 30s;
    for (size_t i = 0; read_latest(header, frame) != ReadOutcome::frame; ++i, pts += 33'333) {
        ASSERT_LT(Clock::now(), stream_deadline) << "no frame in the section";
        const auto& unit = units[i % units.size()];
        ASSERT_TRUE(decoder->push(unit.data, pts, unit.keyframe));
        std::this_thread::sleep_for(33ms);
    }
    ASSERT_EQ(frame.width, width);
    ASSERT_EQ(frame.height, height);
    expect_upright_bars([&](uint32_t x, uint32_t y) { return nv12_at(frame.bytes, width, height, x, y); }, width,
                        height, 12, "frame section");
}

}  // namespace
}  // namespace vantorel::testing
