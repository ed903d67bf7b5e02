// Helpers for the video tests: watching what reaches an output's hub (a pad
// probe on its discarding sink, added from the test), reading YUY2 pixels,
// and feeding real encoded frames into a decoder.
#pragma once

#include "gstreamer.hpp"
#include "video.hpp"

#include "core/log.hpp"
#include "fake_phone/media_source.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vantorel::testing {

using Clock = std::chrono::steady_clock;

inline gst::Ref<GstElement> element_by_factory(GstElement* bin, const char* factory) {
    return gst::find_by_factory(bin, factory);
}

// Collects the lines one module logs while it exists (pattern "%l %v").
class LogCapture {
public:
    explicit LogCapture(const char* target = "vantorel_receiver::video",
                        spdlog::level::level_enum level = spdlog::level::info)
        : logger_(log::get(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        sink_->set_pattern("%l %v");
        previous_level_ = logger_->level();
        logger_->set_level(level);
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger_->set_level(previous_level_);
    }
    std::vector<std::string> lines() { return sink_->last_formatted(); }
    size_t count(const std::string& line) {
        const auto all = lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line + "\n"));
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    spdlog::level::level_enum previous_level_;
};

struct Yuv {
    int y, u, v;
};

// The 100% bars of the smpte pattern, left to right, as YUV.
inline constexpr Yuv kBars[7] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                 {106, 202, 222}, {81, 90, 240},  {41, 240, 110}};

inline void expect_yuv(const Yuv& got, const Yuv& want, int tolerance, const std::string& where) {
    EXPECT_NEAR(got.y, want.y, tolerance) << where;
    EXPECT_NEAR(got.u, want.u, tolerance) << where;
    EXPECT_NEAR(got.v, want.v, tolerance) << where;
}

// The luma of the pixel and the chroma of its pair, in a YUY2 frame.
inline Yuv yuv_at(std::span<const uint8_t> frame, uint32_t width, uint32_t x, uint32_t y) {
    const size_t g = (static_cast<size_t>(y) * width + (x & ~1u)) * 2;
    return {frame[(x & 1) ? g + 2 : g], frame[g + 1], frame[g + 3]};
}

// Watches the buffers that reach a sink pad. Each arrival is classified by
// a function of its bytes (frames are not kept, apart from the newest).
class PadWatch {
public:
    using Classify = std::function<int(std::span<const uint8_t>)>;
    struct Arrival {
        Clock::time_point at;
        int kind;
    };

    PadWatch(GstElement* element, const char* pad_name, Classify classify = nullptr)
        : classify_(std::move(classify)), pad_(gst_element_get_static_pad(element, pad_name)) {
        probe_ = gst_pad_add_probe(pad_.get(), GST_PAD_PROBE_TYPE_BUFFER, &PadWatch::on_buffer, this, nullptr);
    }
    // Watches what reaches the hub's discarding sink.
    static std::unique_ptr<PadWatch> hub(VideoOutput& output, Classify classify = nullptr) {
        auto sink = element_by_factory(output.pipeline.get(), "fakesink");
        return std::make_unique<PadWatch>(sink.get(), "sink", std::move(classify));
    }
    ~PadWatch() { gst_pad_remove_probe(pad_.get(), probe_); }

    // Waits until the arrivals satisfy the condition; false after the limit.
    bool wait_for(const std::function<bool(const std::vector<Arrival>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(arrivals_); });
    }
    bool wait_count(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_for([n](const auto& a) { return a.size() >= n; }, limit);
    }
    std::vector<Arrival> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    std::vector<uint8_t> last_frame() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    std::vector<GstClockTime> timestamps() {
        std::lock_guard lock(mutex_);
        return pts_;
    }

private:
    static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer self_ptr) {
        auto* self = static_cast<PadWatch*>(self_ptr);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const std::span<const uint8_t> bytes(map.data, map.size);
            const int kind = self->classify_ ? self->classify_(bytes) : 0;
            {
                std::lock_guard lock(self->mutex_);
                self->arrivals_.push_back({Clock::now(), kind});
                self->pts_.push_back(GST_BUFFER_PTS(buffer));
                self->last_.assign(bytes.begin(), bytes.end());
            }
            gst_buffer_unmap(buffer, &map);
            self->changed_.notify_all();
        }
        return GST_PAD_PROBE_OK;
    }

    Classify classify_;
    gst::Ref<GstPad> pad_;
    gulong probe_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Arrival> arrivals_;
    std::vector<GstClockTime> pts_;
    std::vector<uint8_t> last_;
};

// Real access units from the simulator's encoder.
inline std::vector<fake_phone::AccessUnit> encode(const char* codec, size_t count, uint32_t width = 640,
                                                  uint32_t height = 360, uint32_t keyframe_interval = 30) {
    fake_phone::VideoSourceOptions options;
    options.codec = codec;
    options.width = width;
    options.height = height;
    options.keyframe_interval = keyframe_interval;
    auto units = fake_phone::encode_frames(options, count);
    EXPECT_TRUE(units) << units.error().message();
    return units ? std::move(*units) : std::vector<fake_phone::AccessUnit>{};
}

inline StreamFormat stream_format(const char* codec, uint32_t rotation = 0, bool mirror = false,
                                  uint32_t width = 640, uint32_t height = 360) {
    StreamFormat format;
    format.codec = codec;
    format.width = width;
    format.height = height;
    format.fps = 30;
    format.rotation = rotation;
    format.mirror = mirror;
    return format;
}

}  // namespace vantorel::testing
