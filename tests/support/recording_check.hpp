// Test helpers for recordings: feeding the simulator's media into a Recorder
// the way the session loop does, and reading the resulting files back with
// GStreamer (discoverer for codecs and tags, decodebin for what plays).
#pragma once

#include "receiver/capture/recorder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/fake_phone/media_source.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantorel::testing {


// How the simulated phone paces what it sends.
struct FeedOptions {
    bool real_time = false;         // at the frames' own pace instead of at once
    size_t pause_before = 0;        // frame index where the phone pauses (0: never)
    std::chrono::microseconds pause{0};  // how long both clocks jump there
    std::function<void()> after_first = nullptr;  // called once the first access unit is pushed
};

// Pushes the access units in order, and before each one the tone's packets
// that start before it (when a tone is given), all on the video's clock.
void feed(Recorder& recorder, const std::vector<fake_phone::AccessUnit>& units, fake_phone::AudioTone* tone,
          const FeedOptions& options = {});

// Waits until every finisher has ended (or the time is up) and gives the
// paths they saved.
std::vector<std::filesystem::path> wait_finished(Recorder& recorder,
                                                 std::chrono::seconds limit = std::chrono::seconds(60));

struct DecodedTrack {
    uint64_t buffers = 0;
    GstClockTime end = 0;  // latest pts + duration
};

struct FileReport {
    std::string error;                       // empty when it played to the end
    GstClockTime duration = 0;              // discoverer: the duration the file states
    std::map<std::string, DecodedTrack> decoded;  // by kind: "video", "audio"
    std::vector<std::string> stream_caps;   // discoverer: "video/x-h264", "audio/mpeg", ...
    std::string orientation;                // the video's image-orientation tag, if the file has one
};

// Plays the file through decodebin into fake sinks and asks the discoverer
// about its streams.
FileReport inspect(const std::filesystem::path& path);

}  // namespace vantorel::testing
