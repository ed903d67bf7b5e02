// Helpers for the video tests: watching what reaches an output's hub (a pad
// probe on its discarding sink, added from the test), reading YUY2 pixels,
// and feeding real encoded frames into a decoder.
#pragma once

#include "receiver/media/gst.hpp"
#include "receiver/media/video.hpp"

#include "core/log.hpp"
#include "tests/support/encoded_units.hpp"
#include "tests/support/log_capture.hpp"
#include "tools/fake_phone/media_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <span>
#include <string>
#include <vector>

namespace vantorel::testing {

using Clock = std::chrono::steady_clock;

inline gst::Ref<GstElement> element_by_factory(GstElement* bin, const char* factory) {
    return gst::find_by_factory(bin, factory);
}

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

// Watches the buffers that reach a pad. Each arrival is classified by a
// function of its bytes (frames are not kept, apart from the newest). The
// record is shared with the probe, so a call running while the watch goes
// never touches freed memory.
class PadWatch {
public:
    using Classify = std::function<int(std::span<const uint8_t>)>;
    struct Arrival {
        Clock::time_point at;
        int kind;
    };

    // With keep_frames false, buffers are only counted and stamped (no map,
    // no copy), so watching costs the pipeline nothing.
    PadWatch(GstElement* element, const char* pad_name, Classify classify = nullptr, bool keep_frames = true)
        : record_(std::make_shared<Record>()), pad_(gst_element_get_static_pad(element, pad_name)) {
        record_->classify = std::move(classify);
        record_->keep_frames = keep_frames;
        probe_ = gst::add_probe(pad_.get(), GST_PAD_PROBE_TYPE_BUFFER, &PadWatch::on_buffer, record_);
    }
    // Watches what reaches the hub's discarding sink.
    static std::unique_ptr<PadWatch> hub(VideoOutput& output, Classify classify = nullptr) {
        auto sink = element_by_factory(output.pipeline.get(), "fakesink");
        return std::make_unique<PadWatch>(sink.get(), "sink", std::move(classify));
    }
    // GStreamer orders the probe's last call before the removal with its own
    // locks, which the thread checker cannot see; taking the record's lock
    // here (every access of a call happens under it) makes that order plain.
    ~PadWatch() {
        gst_pad_remove_probe(pad_.get(), probe_);
        std::lock_guard lock(record_->mutex);
    }
    PadWatch(const PadWatch&) = delete;
    PadWatch& operator=(const PadWatch&) = delete;

    // Waits until the arrivals satisfy the condition; false after the limit.
    bool wait_for(const std::function<bool(const std::vector<Arrival>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(record_->mutex);
        return record_->changed.wait_for(lock, limit, [&] { return done(record_->arrivals); });
    }
    bool wait_count(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_for([n](const auto& a) { return a.size() >= n; }, limit);
    }
    // Waits until nothing arrived for `quiet` (at most 20 s).
    void wait_quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        size_t seen = arrivals().size();
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(quiet);
            const size_t now = arrivals().size();
            if (now == seen) return;
            seen = now;
        }
    }
    std::vector<Arrival> arrivals() {
        std::lock_guard lock(record_->mutex);
        return record_->arrivals;
    }
    std::vector<uint8_t> last_frame() {
        std::lock_guard lock(record_->mutex);
        return record_->last;
    }
    std::vector<GstClockTime> timestamps() {
        std::lock_guard lock(record_->mutex);
        return record_->pts;
    }
    std::vector<bool> delta_units() {
        std::lock_guard lock(record_->mutex);
        return record_->delta;
    }

private:
    struct Record {
        Classify classify;
        bool keep_frames = true;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Arrival> arrivals;
        std::vector<GstClockTime> pts;
        std::vector<bool> delta;
        std::vector<uint8_t> last;
    };

    static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
        Record& r = **static_cast<std::shared_ptr<Record>*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (buffer && !r.keep_frames) {
            {
                std::lock_guard lock(r.mutex);
                r.arrivals.push_back({Clock::now(), 0});
                r.pts.push_back(GST_BUFFER_PTS(buffer));
                r.delta.push_back(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
                r.changed.notify_all();
            }
            return GST_PAD_PROBE_OK;
        }
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const std::span<const uint8_t> bytes(map.data, map.size);
            const int kind = r.classify ? r.classify(bytes) : 0;
            {
                std::lock_guard lock(r.mutex);
                r.arrivals.push_back({Clock::now(), kind});
                r.pts.push_back(GST_BUFFER_PTS(buffer));
                r.delta.push_back(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
                r.last.assign(bytes.begin(), bytes.end());
                r.changed.notify_all();
            }
            gst_buffer_unmap(buffer, &map);
        }
        return GST_PAD_PROBE_OK;
    }

    std::shared_ptr<Record> record_;
    gst::Ref<GstPad> pad_;
    gulong probe_ = 0;
};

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
