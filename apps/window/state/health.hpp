// The connection-health history: about one sample a second of the frame
// rate, the data rate and the round trip, over the last minute.
#pragma once

#include "receiver/engine/engine.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace vantorel {

struct HealthSample {
    std::optional<double> round_trip_ms;
    std::chrono::steady_clock::time_point taken_at;
    double fps = 0;   // frames handed to the decoder per second
    double mbps = 0;  // video payload megabits per second
};

struct HealthHistory {
    struct Reference {
        std::chrono::steady_clock::time_point at;
        uint64_t frames = 0;
        uint64_t bytes = 0;
        uint64_t session = 0;  // SessionInfo::serial
    };
    std::deque<HealthSample> samples;  // oldest first
    std::optional<Reference> reference;
};

namespace health {

inline constexpr auto kKeep = std::chrono::seconds(60);

// Called once a frame with that frame's session (or none): empties the
// history without a session, starts again for a new session (another
// serial, or counters that went down), adds a sample once a whole second has passed since the
// reference, and drops samples older than a minute.
void record(HealthHistory& history, std::chrono::steady_clock::time_point now, const std::optional<SessionInfo>& session);

}  // namespace health
}  // namespace vantorel
