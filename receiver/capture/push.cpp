// What the session loop hands to a recording: the phone's video frames, its
// sound packets, and the silence that keeps the sound track beside the video.
#include "receiver/capture/recorder.hpp"

#include "core/log.hpp"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <limits>

namespace vantorel {
namespace {

const log::ModuleLogger logger{"vantorel_receiver::capture"};

// Past this a time no longer fits a buffer's nanosecond stamp (and the
// signed running time the muxers compute from it): about 292 years.
constexpr uint64_t kLatestStampUs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 1000 - 1;

// A zero-filled buffer of the given number of samples.
gst::MiniRef<GstBuffer> silence(uint64_t samples) {
    const gsize bytes = static_cast<gsize>(samples * capture::kBytesPerSample);
    return gst::MiniRef<GstBuffer>(gst_buffer_new_wrapped(g_malloc0(bytes), bytes));
}

double seconds(uint64_t us) { return static_cast<double>(us) / 1e6; }

constexpr const char* kTooSlow = "the file could not be written fast enough";

guint64 queued(GstElement* appsrc, const char* level) {
    guint64 value = 0;
    if (appsrc != nullptr) g_object_get(appsrc, level, &value, nullptr);
    return value;
}

// Takes a recording whose sources are full out of the recorder (under its
// lock); the caller finishes it once the lock is let go.
std::optional<ActiveRecording> take_overrun(Recorder& recorder) {
    const ActiveRecording& rec = *recorder.recording;
    logger()->warn("recording falls behind ({} frames, {} bytes waiting to be written); stopping it",
                   queued(rec.src.get(), "current-level-buffers"),
                   queued(rec.src.get(), "current-level-bytes") + queued(rec.asrc.get(), "current-level-bytes"));
    std::optional<ActiveRecording> taken;
    taken.swap(recorder.recording);
    return taken;
}

}  // namespace

namespace capture {

void push_audio(GstElement* asrc, uint64_t& audio_clock_us, uint64_t t_us, gst::MiniRef<GstBuffer> samples) {
    const uint64_t count = gst_buffer_get_size(samples.get()) / kBytesPerSample;
    const uint64_t duration_us = count * 1'000'000 / kAudioRate;
    GstBuffer* buffer = samples.release();
    GST_BUFFER_PTS(buffer) = t_us * GST_USECOND;
    GST_BUFFER_DURATION(buffer) = duration_us * GST_USECOND;
    if (gst_app_src_push_buffer(GST_APP_SRC(asrc), buffer) != GST_FLOW_OK) {
        logger()->warn("recording pipeline refused audio");
    }
    audio_clock_us = t_us + duration_us;
}

void fill_silence(ActiveRecording& rec, uint64_t target_us) {
    if (!rec.asrc || rec.audio_clock_us >= target_us) return;
    if (target_us - rec.audio_clock_us > kLongestGapFillUs) {
        // A jump, not a pause: filling it would queue silence without bound.
        logger()->warn("recording timestamps jumped {:.1f} s ahead; leaving the gap in the sound track unfilled",
                       seconds(target_us - rec.audio_clock_us));
        rec.audio_clock_us = target_us;
        return;
    }
    while (rec.audio_clock_us < target_us) {
        const uint64_t piece_us = std::min(target_us - rec.audio_clock_us, kLongestSilenceUs);
        const uint64_t samples = std::max<uint64_t>(piece_us * kAudioRate / 1'000'000, 1);
        push_audio(rec.asrc.get(), rec.audio_clock_us, rec.audio_clock_us, silence(samples));
    }
}

namespace {

// push_video's work on a recording with room for the frame.
void write_video(ActiveRecording& rec, uint64_t pts_us, bool keyframe, std::span<const uint8_t> data) {
    if (!rec.base_us) {
        if (!keyframe) return;  // a recording starts at its own first keyframe
        rec.base_us = pts_us;
    }
    const uint64_t rel = pts_us > *rec.base_us ? pts_us - *rec.base_us : 0;
    if (rel > kLatestStampUs) {
        logger()->debug("recording dropped a frame whose time cannot be stamped");
        return;
    }
    const uint64_t frame_us = 1'000'000 / std::max<uint32_t>(rec.format.fps, 1);

    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, data.size(), nullptr);
    if (buffer == nullptr) return;
    if (!data.empty()) gst_buffer_fill(buffer, 0, data.data(), data.size());
    GST_BUFFER_PTS(buffer) = rel * GST_USECOND;
    GST_BUFFER_DTS(buffer) = rel * GST_USECOND;
    GST_BUFFER_DURATION(buffer) = frame_us * GST_USECOND;
    if (!keyframe) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    if (gst_app_src_push_buffer(GST_APP_SRC(rec.src.get()), buffer) != GST_FLOW_OK) {
        logger()->warn("recording pipeline refused a frame");
    }

    if (rec.asrc) {
        rec.video_end_us = rel + frame_us;
        fill_silence(rec, rel > kAudioLagUs ? rel - kAudioLagUs : 0);
    }
}

// push_audio_packet's work on a recording with room for the packet.
void write_audio_packet(ActiveRecording& rec, uint64_t pts_us, std::span<const uint8_t> samples) {
    if (pts_us < *rec.base_us) return;
    const uint64_t rel = pts_us - *rec.base_us;
    // More than 5 ms before what is written already: dropped.
    if (rel < rec.audio_clock_us && rec.audio_clock_us - rel > kAudioOverlapUs) return;
    if (rel - std::min(rel, rec.audio_clock_us) > kLongestGapFillUs) {
        // Out of line with the recording's time (a jump in the phone's sound
        // timestamps): the video's time keeps the sound track going instead.
        if (!rec.audio_jump_logged) {
            logger()->warn("sound packet {:.1f} s ahead of the recording; dropped until the sound is back in line",
                           seconds(rel - rec.audio_clock_us));
            rec.audio_jump_logged = true;
        }
        return;
    }
    rec.audio_jump_logged = false;
    fill_silence(rec, rel);
    gst::MiniRef<GstBuffer> buffer(gst_buffer_new_memdup(samples.data(), samples.size()));
    push_audio(rec.asrc.get(), rec.audio_clock_us, std::max(rel, rec.audio_clock_us), std::move(buffer));
}

}  // namespace

bool has_room(const ActiveRecording& rec, uint64_t bytes, bool frame) {
    const guint64 frames = queued(rec.src.get(), "current-level-buffers");
    const uint64_t waiting =
        queued(rec.src.get(), "current-level-bytes") + queued(rec.asrc.get(), "current-level-bytes");
    if (frames == 0 && waiting == 0) return true;  // a unit larger than the bound still goes alone
    if (frame && frames >= kMaxQueuedFrames) return false;
    return waiting + bytes <= kMaxQueuedBytes;
}

// The frame (or packet) waits behind what the pipeline has not taken yet;
// when that is full, the file is written far more slowly than the phone
// sends, and the recording stops before it takes ever more memory. It is
// finished once the lock is let go, as the finisher start may take a while.
void push_video(Recorder& recorder, uint64_t pts_us, bool keyframe, std::span<const uint8_t> data) {
    std::optional<ActiveRecording> overrun;
    {
        std::lock_guard lock(recorder.recording_mutex);
        if (!recorder.recording) return;
        if (has_room(*recorder.recording, data.size(), true)) {
            write_video(*recorder.recording, pts_us, keyframe, data);
            return;
        }
        overrun = take_overrun(recorder);
    }
    finish_taken(recorder, std::move(*overrun), kTooSlow);
}

void push_audio_packet(Recorder& recorder, uint64_t pts_us, std::span<const uint8_t> samples) {
    std::optional<ActiveRecording> overrun;
    {
        std::lock_guard lock(recorder.recording_mutex);
        if (!recorder.recording) return;
        ActiveRecording& rec = *recorder.recording;
        if (!rec.base_us || !rec.asrc || samples.empty()) return;
        if (has_room(rec, samples.size(), false)) {
            write_audio_packet(rec, pts_us, samples);
            return;
        }
        overrun = take_overrun(recorder);
    }
    finish_taken(recorder, std::move(*overrun), kTooSlow);
}

}  // namespace capture
}  // namespace vantorel
