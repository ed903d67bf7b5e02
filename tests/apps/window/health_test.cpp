// The connection-health history: one sample a whole second, rates from the
// counters, a minute kept, emptied without a session.
#include "apps/window/state/health.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SessionInfo counters(uint64_t frames, uint64_t bytes, std::optional<double> rtt = std::nullopt) {
    SessionInfo s;
    s.frames_decoded = frames;
    s.video_bytes = bytes;
    s.rtt_ms = rtt;
    return s;
}

TEST(HealthHistory, RatesComeFromTheCountersOverAWholeSecond) {
    HealthHistory h;
    const auto t0 = Clock::time_point(100s);
    health::record(h, t0, counters(100, 5'000'000));
    EXPECT_TRUE(h.samples.empty()) << "the first frame only sets the reference";
    // Frames 30 ms apart add nothing until a whole second has passed.
    for (int i = 1; i < 33; ++i) health::record(h, t0 + i * 30ms, counters(100 + i, 5'000'000 + i * 1000));
    EXPECT_TRUE(h.samples.empty());
    health::record(h, t0 + 1s, counters(130, 6'000'000, 42.5));
    ASSERT_EQ(h.samples.size(), 1u);
    EXPECT_DOUBLE_EQ(h.samples[0].fps, 30.0);
    EXPECT_DOUBLE_EQ(h.samples[0].mbps, 8.0);
    EXPECT_EQ(h.samples[0].round_trip_ms, 42.5);
    EXPECT_EQ(h.samples[0].taken_at, t0 + 1s);
}

TEST(HealthHistory, NewSessionsAndGoneSessionsStartAgain) {
    HealthHistory h;
    const auto t0 = Clock::time_point(100s);
    health::record(h, t0, counters(1000, 1000));
    health::record(h, t0 + 1s, counters(1030, 2000));
    ASSERT_EQ(h.samples.size(), 1u);
    // Counters lower than the reference: a new session. Its history starts
    // empty from its own reference; no negative rate.
    health::record(h, t0 + 2s, counters(10, 10));
    EXPECT_TRUE(h.samples.empty());
    ASSERT_TRUE(h.reference);
    EXPECT_EQ(h.reference->frames, 10u);
    health::record(h, t0 + 3s, counters(40, 1010));
    ASSERT_EQ(h.samples.size(), 1u);
    EXPECT_DOUBLE_EQ(h.samples[0].fps, 30.0);
    // A clock that went backwards adds nothing.
    health::record(h, t0 + 2s, counters(80, 2020));
    EXPECT_EQ(h.samples.size(), 1u);
    // Disconnected: emptied.
    health::record(h, t0 + 5s, std::nullopt);
    EXPECT_TRUE(h.samples.empty());
    EXPECT_FALSE(h.reference);
}

// A session that replaced the last one between two frames, its counters
// already past the old ones, still starts a history of its own.
TEST(HealthHistory, AnotherSessionStartsAgainEvenWithHigherCounters) {
    HealthHistory h;
    const auto t0 = Clock::time_point(100s);
    SessionInfo first = counters(100, 1000);
    first.serial = 1;
    health::record(h, t0, first);
    first.frames_decoded = 130;
    first.video_bytes = 2000;
    health::record(h, t0 + 1s, first);
    ASSERT_EQ(h.samples.size(), 1u);
    SessionInfo second = counters(500, 90000);
    second.serial = 2;
    health::record(h, t0 + 1033ms, second);
    EXPECT_TRUE(h.samples.empty()) << "no sample of the old session stays";
    ASSERT_TRUE(h.reference);
    EXPECT_EQ(h.reference->session, 2u);
    second.frames_decoded = 530;
    health::record(h, t0 + 2033ms, second);
    ASSERT_EQ(h.samples.size(), 1u);
    EXPECT_DOUBLE_EQ(h.samples[0].fps, 30.0) << "the rate counts from the new session's own reference";
}

TEST(HealthHistory, KeepsExactlyTheLastMinute) {
    HealthHistory h;
    const auto t0 = Clock::time_point(1000s);
    health::record(h, t0, counters(0, 0));
    health::record(h, t0 + 1s, counters(30, 100));
    ASSERT_EQ(h.samples.size(), 1u);
    // The sample is exactly 60 s old: it stays.
    h.reference = HealthHistory::Reference{t0 + 61s, 30, 100};
    health::record(h, t0 + 61s, counters(30, 100));
    EXPECT_EQ(h.samples.size(), 1u);
    // 60 s and 1 ns: dropped.
    health::record(h, t0 + 61s + 1ns, counters(30, 100));
    EXPECT_TRUE(h.samples.empty());
}

}  // namespace
}  // namespace vantorel
