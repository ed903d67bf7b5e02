#include "tests/support/camera_scenario.hpp"

#include "platform/section/section.hpp"
#include "receiver/camera_output/wincam.hpp"
#include "tests/support/camera_pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vantorel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPeriod = std::chrono::microseconds(33'333);  // 30 a second
constexpr std::uint64_t kLiveMs = 1500;

struct Size {
    std::uint32_t width, height;
};
constexpr Size kTypes[] = {{1920, 1080}, {1280, 720}, {640, 360}};

// Writes frames 1, 2, 3, ... at 30 a second through the receiver's frame
// writer, and remembers the newest frame written and the ticks around it.
class NumberedWriter {
public:
    explicit NumberedWriter(std::string section_name) : writer_(std::move(section_name)) {}
    ~NumberedWriter() { stop(); }

    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // The newest frame in the section (0 before the first).
    std::uint32_t last() const { return last_.load(); }
    // Ticks just before and just after the newest frame was written.
    std::uint64_t last_began() const { return began_.load(); }
    std::uint64_t last_ended() const { return ended_.load(); }

private:
    // A writer that falls behind does not catch up in a burst: frames come
    // at most 30 a second, as from the pipeline.
    void run() {
        auto next = Clock::now();
        Picture frame;
        for (std::uint32_t n = 1; !stopping_; ++n) {
            draw_numbered_frame(frame, n);
            const std::uint64_t before = section::tick_ms();
            writer_.write(wincam::Nv12Frame::packed(frame, kFrameWidth, kFrameHeight));
            const std::uint64_t after = section::tick_ms();
            // Frames before the camera made the section are dropped.
            if (writer_.is_open()) {
                began_ = before;
                ended_ = after;
                last_ = n;
            }
            next = std::max(next + kPeriod, Clock::now());
            std::this_thread::sleep_until(next);
        }
    }

    wincam::FrameWriter writer_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint32_t> last_{0};
    std::atomic<std::uint64_t> began_{0};
    std::atomic<std::uint64_t> ended_{0};
};

// The newest frame the camera has shown so far, over every thread.
class Shown {
public:
    std::uint32_t newest() const { return newest_.load(); }
    void saw(std::uint32_t n) {
        std::uint32_t old = newest_.load();
        while (old < n && !newest_.compare_exchange_weak(old, n)) {
        }
    }

private:
    std::atomic<std::uint32_t> newest_{0};
};

// What one run of samples saw.
struct Run {
    unsigned samples = 0;
    unsigned behind = 0;  // samples older than the newest frame written before them
    std::set<std::uint32_t> frames;
    std::vector<std::string> faults;
};

// Pulls `count` samples `period` apart; each must be a whole frame, and
// frames never go backwards. A sample is no older than the newest frame
// written before it was asked for, unless the camera caught that frame's slot
// being rewritten: then it shows again the newest frame it read whole, which
// is no older than any frame shown before the request.
Run pull(camera_host::Camera& camera, const NumberedWriter& writer, Shown& shown, Size size, unsigned count,
         std::chrono::microseconds period) {
    Run run;
    Judge judge;
    std::uint32_t previous = 0;
    const auto begin = Clock::now();
    for (unsigned i = 0; i < count; ++i) {
        std::this_thread::sleep_until(begin + period * i);
        const std::uint32_t written = writer.last();
        const std::uint32_t newest_shown = shown.newest();
        auto sample = camera.request_sample();
        if (!sample) {
            run.faults.push_back("sample " + std::to_string(i) + ": " + sample.error().message());
            continue;
        }
        ++run.samples;
        const Seen seen = judge.judge(sample->nv12, size.width, size.height);
        if (!seen.frame) {
            run.faults.push_back("sample " + std::to_string(i) + " is " +
                                 (seen.placeholder ? "the placeholder" : "no whole frame"));
            continue;
        }
        const std::uint32_t n = *seen.frame;
        if (n < previous) run.faults.push_back("frame " + std::to_string(n) + " after " + std::to_string(previous));
        if (n < written) {
            ++run.behind;
            if (n < newest_shown) {
                run.faults.push_back("stale frame " + std::to_string(n) + " after " + std::to_string(written) +
                                     " was written and " + std::to_string(newest_shown) + " shown");
            }
        }
        shown.saw(n);
        previous = n;
        run.frames.insert(n);
    }
    return run;
}

void expect_clean(const Run& run, unsigned count, const char* what) {
    std::printf("%s: %u samples of %zu frames, %u behind the newest written\n", what, run.samples, run.frames.size(),
                run.behind);
    EXPECT_EQ(run.samples, count) << what;
    for (const auto& fault : run.faults) ADD_FAILURE() << what << ": " << fault;
    // Even a starved writer on a loaded machine gets a few frames out in
    // the seconds this takes, and a torn read is the exception.
    EXPECT_GE(run.frames.size(), 3u) << what << ": the frames did not move on";
    EXPECT_LE(run.behind, count / 2) << what << ": samples behind the newest frame written";
}

// Requests samples until one is a frame: the writer opens the section at
// its next attempt, at most a second after the camera made it.
void wait_for_frames(camera_host::Camera& camera, Shown& shown, Size size) {
    Judge judge;
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        auto sample = camera.request_sample();
        ASSERT_TRUE(sample) << sample.error().message();
        if (const auto frame = judge.judge(sample->nv12, size.width, size.height).frame) {
            shown.saw(*frame);
            return;
        }
        std::this_thread::sleep_for(kPeriod);
    }
    FAIL() << "no frame reached the camera";
}

// Three threads ask at once, each at 10 samples a second.
void three_threads(camera_host::Camera& camera, const NumberedWriter& writer, Shown& shown, Size size) {
    std::vector<Run> runs(3);
    std::vector<std::thread> threads;
    for (auto& run : runs) {
        threads.emplace_back(
            [&camera, &writer, &shown, &run, size] { run = pull(camera, writer, shown, size, 20, kPeriod * 3); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& run : runs) expect_clean(run, 20, "three threads");
}

// After the writer stops, the last frame stays while it is at most 1.5 s
// old and the placeholder comes after.
void placeholder_after_writer(camera_host::Camera& camera, NumberedWriter& writer, Size size) {
    writer.stop();
    const std::uint32_t last = writer.last();
    const std::uint64_t began = writer.last_began();
    const std::uint64_t ended = writer.last_ended();
    Judge judge;
    unsigned placeholders = 0;
    const auto deadline = Clock::now() + 60s;
    while (placeholders < 5 && Clock::now() < deadline) {
        const std::uint64_t before = section::tick_ms();
        auto sample = camera.request_sample();
        const std::uint64_t after = section::tick_ms();
        ASSERT_TRUE(sample) << sample.error().message();
        const Seen seen = judge.judge(sample->nv12, size.width, size.height);
        if (after - began <= kLiveMs) {
            EXPECT_EQ(seen.frame, last) << "the last frame is still live";
        } else if (before - ended > kLiveMs) {
            EXPECT_TRUE(seen.placeholder) << "the writer stopped " << before - ended << " ms ago";
            ++placeholders;
        } else {
            EXPECT_TRUE(seen.placeholder || seen.frame == last);
        }
        std::this_thread::sleep_for(kPeriod);
    }
    EXPECT_EQ(placeholders, 5u);
}

}  // namespace

void run_camera_scenario(camera_host::Camera& camera, const std::string& section_name) {
    const Size hd = kTypes[1];
    ASSERT_TRUE(camera.start(1)) << "starting at 1280x720";
    {
        // No section yet: the first request makes it, and nothing is written.
        Judge judge;
        auto sample = camera.request_sample();
        ASSERT_TRUE(sample) << sample.error().message();
        EXPECT_EQ(sample->width, hd.width);
        EXPECT_TRUE(judge.judge(sample->nv12, hd.width, hd.height).placeholder);
    }

    NumberedWriter writer(section_name);
    Shown shown;
    writer.start();
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(camera, shown, hd));
    expect_clean(pull(camera, writer, shown, hd, 90, kPeriod), 90, "90 samples at 1280x720");
    three_threads(camera, writer, shown, hd);

    for (std::size_t type : {0u, 2u}) {
        ASSERT_TRUE(camera.stop());
        ASSERT_TRUE(camera.start(type));
        const std::string what = std::to_string(kTypes[type].width) + "x" + std::to_string(kTypes[type].height);
        expect_clean(pull(camera, writer, shown, kTypes[type], 15, kPeriod), 15, what.c_str());
    }

    ASSERT_TRUE(camera.stop());
    ASSERT_TRUE(camera.start(1));
    placeholder_after_writer(camera, writer, hd);
    ASSERT_TRUE(camera.stop());
}

}  // namespace vantorel::testing
