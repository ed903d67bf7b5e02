// A writer process at 60 frames a second and a reader in this process that
// follows the camera library's rule: every frame the reader accepts is whole.
#include "receiver/camera_output/wincam.hpp"
#include "tests/support/section_reader.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr auto kRun = 3s;

// Every row (luma and chroma) starts and ends with the frame number; the
// bytes between carry its low byte.
void paint(std::vector<std::uint8_t>& frame, std::uint64_t number) {
    const std::size_t rows = kHeight + kHeight / 2;
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* row = frame.data() + r * kWidth;
        std::memset(row, static_cast<int>(number & 0xFF), kWidth);
        std::memcpy(row, &number, sizeof number);
        std::memcpy(row + kWidth - sizeof number, &number, sizeof number);
    }
}

// Which frame number the rows of a copy carry; 0 when they disagree.
std::uint64_t frame_number(const std::vector<std::uint8_t>& frame) {
    const std::size_t rows = kHeight + kHeight / 2;
    std::uint64_t first = 0;
    std::memcpy(&first, frame.data(), sizeof first);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = frame.data() + r * kWidth;
        std::uint64_t head = 0, tail = 0;
        std::memcpy(&head, row, sizeof head);
        std::memcpy(&tail, row + kWidth - sizeof tail, sizeof tail);
        if (head != first || tail != first || row[kWidth / 2] != (first & 0xFF)) return 0;
    }
    return first;
}

[[noreturn]] void run_writer(const std::string& name) {
    wincam::FrameWriter writer(name);
    std::vector<std::uint8_t> frame(wincam::frame_bytes(kWidth, kHeight));
    const auto start = Clock::now();
    const auto period = std::chrono::microseconds(16'667);
    for (std::uint64_t n = 1; Clock::now() - start < kRun; ++n) {
        paint(frame, n);
        writer.write(wincam::Nv12Frame::packed(frame, kWidth, kHeight));
        std::this_thread::sleep_until(start + period * n);
    }
    _exit(writer.is_open() ? 0 : 3);
}

TEST(WincamTwoProcesses, AcceptedFramesAreNeverTorn) {
    testing::CameraSection section;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_writer(section.name());

    testing::ReadFrame frame;
    std::uint64_t accepted = 0, distinct = 0, torn_dropped = 0, broken = 0, last = 0;
    int status = 0;
    bool exited = false;
    const auto deadline = Clock::now() + kRun + 60s;
    while (!exited && Clock::now() < deadline) {
        const auto outcome = testing::read_latest(section.header(), frame);
        if (outcome == testing::ReadOutcome::frame) {
            ++accepted;
            const std::uint64_t number = frame_number(frame.bytes);
            if (number == 0) {
                ++broken;
            } else if (number != last) {
                EXPECT_GT(number, last) << "frames went backwards";
                ++distinct;
                last = number;
            }
        } else if (outcome == testing::ReadOutcome::torn) {
            ++torn_dropped;
        }
        std::this_thread::sleep_for(1ms);
        exited = waitpid(child, &status, WNOHANG) == child;
    }
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the writer process did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer never opened the section";
    EXPECT_EQ(broken, 0u) << "accepted frames mixing two frames";
    // A loaded machine may starve either side for a while; a few frames
    // seen are enough to show the rule at work.
    EXPECT_GE(distinct, 5u);
    std::printf("accepted %llu reads of %llu frames, dropped %llu torn copies\n",
                static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(distinct),
                static_cast<unsigned long long>(torn_dropped));
}

}  // namespace
}  // namespace vantorel
