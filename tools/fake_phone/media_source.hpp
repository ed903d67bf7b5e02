// What the simulated phone streams: real H.264 or HEVC access units encoded
// by GStreamer from a test pattern, and 48 kHz mono S16LE sound.
#pragma once

#include "core/result.hpp"
#include "receiver/media/gst.hpp"

#include <gst/app/gstappsink.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::fake_phone {

struct VideoSourceOptions {
    std::string codec = "h264";  // "h264" or "hevc"
    uint32_t width = 640;
    uint32_t height = 360;
    uint32_t fps = 30;
    std::string pattern = "smpte";  // a videotestsrc pattern name
    uint32_t keyframe_interval = 30;  // frames between keyframes
    uint32_t bitrate_kbps = 2000;
    bool live = false;  // paced at the frame rate instead of as fast as possible
};

struct AccessUnit {
    std::vector<uint8_t> data;  // byte-stream (start codes), one access unit
    uint64_t pts_us = 0;
    bool keyframe = false;
};

class VideoSource {
public:
    static Result<VideoSource> start(const VideoSourceOptions& options);
    VideoSource(VideoSource&&) noexcept = default;
    VideoSource& operator=(VideoSource&&) noexcept = default;
    ~VideoSource();

    // The next access unit, waiting at most the limit.
    Result<AccessUnit> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Asks the encoder for a keyframe soon, as a phone does on a keyframe
    // request. Safe from any thread.
    void request_keyframe();

private:
    VideoSource() = default;
    gst::Ref<GstElement> pipeline_;
    gst::Ref<GstElement> sink_;
    std::optional<uint64_t> first_pts_us_;
};

// An encoded buffer's bytes and keyframe flag (its pts is left at 0).
Result<AccessUnit> access_unit_of(GstBuffer* buffer);

// Encodes count frames as fast as the encoder goes.
Result<std::vector<AccessUnit>> encode_frames(const VideoSourceOptions& options, size_t count);

// A sine tone cut into audio packets of a fixed length.
class AudioTone {
public:
    explicit AudioTone(uint32_t sample_rate = 48000, double frequency = 440.0,
                       std::chrono::milliseconds packet = std::chrono::milliseconds(20));

    struct Packet {
        uint64_t pts_us = 0;
        std::vector<uint8_t> samples;  // S16LE, one channel
    };
    Packet next();
    // Skips ahead without producing samples (a gap in the phone's sound).
    void skip(std::chrono::microseconds gap);

private:
    uint32_t rate_;
    double frequency_;
    size_t samples_per_packet_;
    uint64_t position_ = 0;  // in samples
};

}  // namespace vantorel::fake_phone
