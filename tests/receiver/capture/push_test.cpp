// What the recording pushes into its pipeline: buffer stamps, silence, the
// orientation tag, and bounded work for bad timestamps. Seen through probes
// on the real recording pipeline's pads.
#include "receiver/capture/files.hpp"
#include "receiver/capture/recorder.hpp"
#include "tests/support/encoded_units.hpp"
#include "tests/support/recording_check.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uint64_t kMs = 1000;        // µs
constexpr uint64_t kSec = 1'000'000;  // µs

struct Pushed {
    GstClockTime pts = 0;
    GstClockTime dts = 0;
    GstClockTime duration = 0;
    size_t size = 0;
    bool delta = false;
    bool zeros = false;
};

// Everything that leaves one app source, in order. The buffers stop here:
// the muxer would otherwise hold the sound back until video comes. The log
// is shared with the probe, so a call still running as the log goes never
// touches freed memory.
class BufferLog {
public:
    explicit BufferLog(GstElement* appsrc)
        : log_(std::make_shared<Log>()), pad_(gst_element_get_static_pad(appsrc, "src")) {
        probe_ = gst::add_probe(pad_.get(), GST_PAD_PROBE_TYPE_BUFFER, &BufferLog::on_buffer, log_);
    }
    // The lock shows the thread checker the order GStreamer's own locks give
    // between the probe's last call and its removal.
    ~BufferLog() {
        gst_pad_remove_probe(pad_.get(), probe_);
        std::lock_guard lock(log_->mutex);
    }
    BufferLog(const BufferLog&) = delete;
    BufferLog& operator=(const BufferLog&) = delete;

    // Waits until count buffers went through (generous limit: loaded CI).
    std::vector<Pushed> wait_for(size_t count) {
        std::unique_lock lock(log_->mutex);
        log_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return log_->seen.size() >= count; });
        return log_->seen;
    }

private:
    struct Log {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<Pushed> seen;
    };

    static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
        Log& log = **static_cast<std::shared_ptr<Log>*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        Pushed p{GST_BUFFER_PTS(buffer), GST_BUFFER_DTS(buffer), GST_BUFFER_DURATION(buffer),
                 gst_buffer_get_size(buffer), GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT), true};
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            for (gsize i = 0; i < map.size && p.zeros; ++i) p.zeros = map.data[i] == 0;
            gst_buffer_unmap(buffer, &map);
        }
        std::lock_guard lock(log.mutex);
        log.seen.push_back(p);
        log.cv.notify_all();
        return GST_PAD_PROBE_DROP;
    }

    std::shared_ptr<Log> log_;
    gst::Ref<GstPad> pad_;
    gulong probe_ = 0;
};

GstElement* video_source(Recorder& r) { return r.recording->src.get(); }
GstElement* audio_source(Recorder& r) { return r.recording->asrc.get(); }

uint64_t queued_audio_bytes(Recorder& r) {
    std::lock_guard lock(r.recording_mutex);
    guint64 bytes = 0;
    g_object_get(r.recording->asrc.get(), "current-level-bytes", &bytes, nullptr);
    return bytes;
}

// Small pictures: these tests look at buffers, not at the picture.
std::vector<fake_phone::AccessUnit> encode(const std::string& codec, size_t frames) {
    return testing::encode(codec, frames, 320, 240);
}

StreamFormat format_at(uint32_t fps) { return StreamFormat{"h264", 320, 240, fps, 0, false}; }

std::vector<uint8_t> tone_packet(uint64_t samples) {
    std::vector<uint8_t> bytes(samples * 2, 0x11);
    return bytes;
}

TEST(RecordingVideo, StampsFromTheFirstKeyframe) {
    const auto units = encode("h264", 4);
    ASSERT_EQ(units.size(), 4u);
    TempDir tmp;
    Recorder recorder;
    ASSERT_TRUE(capture::start(recorder, tmp.path() / "a.mkv", format_at(30), false, CaptureFormat::mkv));
    BufferLog log(video_source(recorder));
    const uint64_t base = 5 * kSec;
    capture::push_video(recorder, base - 40 * kMs, false, units[1].data);  // before any keyframe: dropped
    capture::push_video(recorder, base, true, units[0].data);
    capture::push_video(recorder, base + 33'333, false, units[1].data);
    capture::push_video(recorder, base - 10 * kMs, false, units[2].data);  // earlier than the base: time 0
    const auto seen = log.wait_for(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].pts, 0u);
    EXPECT_EQ(seen[0].dts, 0u);
    EXPECT_FALSE(seen[0].delta);
    EXPECT_EQ(seen[0].size, units[0].data.size());
    EXPECT_EQ(seen[1].pts, 33'333'000u);
    EXPECT_EQ(seen[1].dts, 33'333'000u);
    EXPECT_TRUE(seen[1].delta);
    EXPECT_EQ(seen[2].pts, 0u);
    for (const auto& p : seen) EXPECT_EQ(p.duration, 33'333'000u);
}

TEST(RecordingVideo, FrameRateZeroLastsOneSecond) {
    const auto units = encode("h264", 1);
    ASSERT_EQ(units.size(), 1u);
    TempDir tmp;
    Recorder recorder;
    ASSERT_TRUE(capture::start(recorder, tmp.path() / "a.mkv", format_at(0), false, CaptureFormat::mkv));
    BufferLog log(video_source(recorder));
    capture::push_video(recorder, 7, true, units[0].data);
    const auto seen = log.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].duration, GST_SECOND);
}

TEST(RecordingAudio, GapsFilledWithSilenceEarlyPacketsMovedOrDropped) {
    const auto units = encode("h264", 1);
    ASSERT_EQ(units.size(), 1u);
    TempDir tmp;
    Recorder recorder;
    ASSERT_TRUE(capture::start(recorder, tmp.path() / "a.mkv", format_at(30), true, CaptureFormat::mkv));
    ASSERT_NE(audio_source(recorder), nullptr);
    BufferLog log(audio_source(recorder));
    const uint64_t base = 100 * kSec;
    // Sound before the first keyframe is not written.
    capture::push_audio_packet(recorder, base, tone_packet(960));
    capture::push_video(recorder, base, true, units[0].data);
    capture::push_audio_packet(recorder, base - 1 * kMs, tone_packet(960));   // before the base: dropped
    capture::push_audio_packet(recorder, base, tone_packet(960));             // 0-20 ms
    capture::push_audio_packet(recorder, base + 17 * kMs, tone_packet(960));  // 3 ms early: at 20 ms
    capture::push_audio_packet(recorder, base + 34 * kMs, tone_packet(960));  // 6 ms early: dropped
    capture::push_audio_packet(recorder, base + 2540 * kMs, tone_packet(960));  // after a 2.5 s gap
    const auto seen = log.wait_for(6);
    struct Expected {
        GstClockTime pts;
        GstClockTime duration;
        bool silence;
    };
    const Expected expected[] = {
        {0, 20 * GST_MSECOND, false},
        {20 * GST_MSECOND, 20 * GST_MSECOND, false},
        {40 * GST_MSECOND, GST_SECOND, true},
        {1040 * GST_MSECOND, GST_SECOND, true},
        {2040 * GST_MSECOND, 500 * GST_MSECOND, true},
        {2540 * GST_MSECOND, 20 * GST_MSECOND, false},
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].pts, expected[i].pts) << i;
        EXPECT_EQ(seen[i].duration, expected[i].duration) << i;
        EXPECT_EQ(seen[i].zeros, expected[i].silence) << i;
        EXPECT_EQ(seen[i].size, seen[i].duration / GST_USECOND * 48000 / 1'000'000 * 2) << i;
        EXPECT_FALSE(GST_CLOCK_TIME_IS_VALID(seen[i].dts)) << i;
    }
}

TEST(RecordingAudio, SilenceTrailsTheVideoBy300Ms) {
    const auto units = encode("h264", 1);
    ASSERT_EQ(units.size(), 1u);
    TempDir tmp;
    Recorder recorder;
    ASSERT_TRUE(capture::start(recorder, tmp.path() / "a.mkv", format_at(30), true, CaptureFormat::mkv));
    BufferLog log(audio_source(recorder));
    capture::push_video(recorder, 0, true, units[0].data);
    capture::push_video(recorder, 1000 * kMs, false, units[0].data);
    const auto seen = log.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].pts, 0u);
    EXPECT_EQ(seen[0].duration, 700 * GST_MSECOND);
    EXPECT_TRUE(seen[0].zeros);
}

TEST(RecordingAudio, TimestampJumpsQueueNoSilence) {
    const auto units = encode("h264", 2);
    ASSERT_EQ(units.size(), 2u);
    TempDir tmp;
    Recorder recorder;
    const fs::path path = tmp.path() / "jump.mp4";
    ASSERT_TRUE(capture::start(recorder, path, format_at(30), true, CaptureFormat::mp4));
    BufferLog log(audio_source(recorder));
    constexpr uint64_t kHour = 3600 * kSec;
    constexpr uint64_t kOneSecondOfSound = 96'000;  // bytes
    const uint64_t base = 50 * kSec;
    capture::push_video(recorder, base, true, units[0].data);
    capture::push_audio_packet(recorder, base, tone_packet(960));
    // The phone's sound clock jumps an hour ahead: out of line, dropped.
    capture::push_audio_packet(recorder, base + kHour, tone_packet(960));
    EXPECT_LE(queued_audio_bytes(recorder), kOneSecondOfSound);
    // Back in line: written where it belongs.
    capture::push_audio_packet(recorder, base + 20 * kMs, tone_packet(960));
    // The video jumps an hour: the sound track skips the gap instead of
    // queueing an hour of silence.
    capture::push_video(recorder, base + kHour, false, units[1].data);
    EXPECT_LE(queued_audio_bytes(recorder), kOneSecondOfSound);
    capture::push_audio_packet(recorder, base + kHour, tone_packet(960));
    EXPECT_LE(queued_audio_bytes(recorder), kOneSecondOfSound);

    const auto seen = log.wait_for(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].pts, 0u);
    EXPECT_EQ(seen[1].pts, 20 * GST_MSECOND);
    // Silence from the skipped clock (an hour less 300 ms) up to the packet.
    EXPECT_EQ(seen[2].pts, (kHour - 300 * kMs) * GST_USECOND);
    EXPECT_EQ(seen[2].duration, 300 * GST_MSECOND);
    EXPECT_TRUE(seen[2].zeros);
    EXPECT_EQ(seen[3].pts, kHour * GST_USECOND);
    uint64_t total = 0;
    for (const auto& p : seen) total += p.size;
    EXPECT_LE(total, kOneSecondOfSound);

    // The file is still completed.
    capture::stop(recorder);
    EXPECT_EQ(testing::wait_finished(recorder), std::vector<fs::path>{path});
}

// Holds every buffer on its way into the file until opened: a disk that
// cannot keep up. Opens when it goes, so no pipeline stays blocked in it; a
// call still waiting then wakes on a gate the probe shares.
class StalledFile {
public:
    explicit StalledFile(GstElement* pipeline) : gate_(std::make_shared<Gate>()) {
        auto file = gst::find_element(pipeline, "file");
        pad_.reset(gst_element_get_static_pad(file.get(), "sink"));
        probe_ = gst::add_probe(pad_.get(), GST_PAD_PROBE_TYPE_BUFFER, &StalledFile::on_buffer, gate_);
    }
    ~StalledFile() {
        open();
        gst_pad_remove_probe(pad_.get(), probe_);
    }
    StalledFile(const StalledFile&) = delete;
    StalledFile& operator=(const StalledFile&) = delete;

    void open() {
        std::lock_guard lock(gate_->mutex);
        gate_->open = true;
        gate_->cv.notify_all();
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };

    static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo*, gpointer data) {
        Gate& gate = **static_cast<std::shared_ptr<Gate>*>(data);
        std::unique_lock lock(gate.mutex);
        gate.cv.wait(lock, [&] { return gate.open; });
        return GST_PAD_PROBE_OK;
    }

    std::shared_ptr<Gate> gate_;
    gst::Ref<GstPad> pad_;
    gulong probe_ = 0;
};

struct Backlog {
    guint64 frames = 0;
    guint64 bytes = 0;  // video and sound
};

// What waits in the recording's sources; nothing without a recording.
std::optional<Backlog> backlog(Recorder& r) {
    std::lock_guard lock(r.recording_mutex);
    if (!r.recording) return std::nullopt;
    Backlog b;
    g_object_get(r.recording->src.get(), "current-level-buffers", &b.frames, "current-level-bytes", &b.bytes, nullptr);
    if (r.recording->asrc) {
        guint64 sound = 0;
        g_object_get(r.recording->asrc.get(), "current-level-bytes", &sound, nullptr);
        b.bytes += sound;
    }
    return b;
}

struct Stall {
    CaptureFormat container;
    bool sound;           // its silence waits beside the video
    size_t padding;       // zero bytes after each access unit (allowed after the last NAL unit)
    const char* name;
};

void PrintTo(const Stall& s, std::ostream* os) { *os << s.name; }

class SlowDisk : public ::testing::TestWithParam<Stall> {};

// Frames come while nothing reaches the file: the recording stops once its
// backlog is full (of frames, or of bytes with large frames), with a notice,
// and what it took is saved once the disk catches up.
TEST_P(SlowDisk, RecordingStopsWithANoticeInsteadOfQueueingWithoutEnd) {
    const Stall& c = GetParam();
    auto units = encode("h264", 30);
    ASSERT_EQ(units.size(), 30u);
    for (auto& unit : units) unit.data.resize(unit.data.size() + c.padding, 0);
    TempDir tmp;
    Recorder recorder;
    const fs::path path = tmp.path() / ("slow." + std::string(capture::extension(c.container)));
    ASSERT_TRUE(capture::start(recorder, path, format_at(30), c.sound, c.container));
    StalledFile disk(recorder.recording->pipeline.get());

    Backlog most;
    size_t taken = 0;
    for (size_t i = 0; i < 2 * capture::kMaxQueuedFrames; ++i) {
        const auto& unit = units[i % units.size()];
        capture::push_video(recorder, i * 33'333, unit.keyframe, unit.data);
        const auto now = backlog(recorder);
        if (!now) break;
        taken = i + 1;
        most.frames = std::max(most.frames, now->frames);
        most.bytes = std::max(most.bytes, now->bytes);
    }
    EXPECT_LE(most.frames, capture::kMaxQueuedFrames);
    EXPECT_LE(most.bytes, capture::kMaxQueuedBytes);
    EXPECT_FALSE(capture::status(recorder)) << "still recording after " << taken << " frames";
    if (c.padding == 0) {
        EXPECT_GE(taken, capture::kMaxQueuedFrames - 10);  // the pipeline itself holds a few
    } else {
        EXPECT_GE(most.bytes, capture::kMaxQueuedBytes - 2 * (c.padding + 20'000));
    }
    std::printf("stopped after %zu frames, at most %llu frames and %llu bytes waiting\n", taken,
                static_cast<unsigned long long>(most.frames), static_cast<unsigned long long>(most.bytes));
    capture::stop(recorder);

    disk.open();
    EXPECT_EQ(testing::wait_finished(recorder), std::vector<fs::path>{path});
    EXPECT_EQ(capture::take_notice(recorder), "Recording stopped because the file could not be written fast enough. "
                                              "Saved " + path.filename().string() + ".");
    const auto report = testing::inspect(path);
    EXPECT_EQ(report.error, "");
    EXPECT_EQ(report.decoded.at("video").buffers, taken);
}

INSTANTIATE_TEST_SUITE_P(Stalls, SlowDisk,
                         ::testing::Values(Stall{CaptureFormat::mp4, false, 0, "mp4_frames"},
                                           Stall{CaptureFormat::mkv, true, 0, "mkv_with_sound_frames"},
                                           Stall{CaptureFormat::mkv, true, 256 << 10, "mkv_with_sound_bytes"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TagCase {
    const char* codec;
    uint32_t rotation;
    bool mirror;
    const char* tag;
    const char* parser;
};

void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.codec << " rotation " << c.rotation << (c.mirror ? " mirrored" : "");
}

class RecordingPipeline : public ::testing::TestWithParam<TagCase> {};

bool has_element(GstElement* bin, const char* factory_name) {
    bool found = false;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && std::string(GST_OBJECT_NAME(factory)) == factory_name) found = true;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

struct TagWatch {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> orientations;
};

GstPadProbeReturn on_tag(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* watch = static_cast<TagWatch*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_TAG) return GST_PAD_PROBE_OK;
    GstTagList* tags = nullptr;
    gst_event_parse_tag(event, &tags);
    gchar* value = nullptr;
    if (tags && gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &value)) {
        std::lock_guard lock(watch->mutex);
        watch->orientations.emplace_back(value);
        watch->cv.notify_all();
        g_free(value);
    }
    return GST_PAD_PROBE_OK;
}

// The muxer is told how the picture is turned, and the parser matches the
// codec the phone named.
TEST_P(RecordingPipeline, ParserAndOrientationTag) {
    const auto& c = GetParam();
    const bool hevc = std::string(c.codec) == "hevc";
    const auto units = encode(hevc ? "hevc" : "h264", 1);
    ASSERT_EQ(units.size(), 1u);
    TempDir tmp;
    Recorder recorder;
    const StreamFormat format{c.codec, 320, 240, 30, c.rotation, c.mirror};
    ASSERT_TRUE(capture::start(recorder, tmp.path() / "a.mp4", format, false, CaptureFormat::mp4));
    GstElement* pipeline = recorder.recording->pipeline.get();
    EXPECT_TRUE(has_element(pipeline, c.parser));

    TagWatch watch;
    auto mux = gst::element_by_name(pipeline, "mux");
    ASSERT_TRUE(mux);
    GstIterator* it = gst_element_iterate_sink_pads(mux->get());
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        gst_pad_add_probe(GST_PAD(g_value_get_object(&item)), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_tag, &watch,
                          nullptr);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);

    capture::push_video(recorder, 0, true, units[0].data);
    std::unique_lock lock(watch.mutex);
    watch.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !watch.orientations.empty(); });
    ASSERT_FALSE(watch.orientations.empty());
    EXPECT_EQ(watch.orientations.front(), c.tag);
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordingPipeline,
                         ::testing::Values(TagCase{"h264", 90, false, "rotate-90", "h264parse"},
                                           TagCase{"h264", 450, false, "rotate-90", "h264parse"},
                                           TagCase{"h264", 0, true, "flip-rotate-0", "h264parse"},
                                           TagCase{"hevc", 270, true, "flip-rotate-270", "h265parse"},
                                           TagCase{"h265", 180, false, "rotate-180", "h264parse"}));

}  // namespace
}  // namespace vantorel
