// Recording: writes the phone's own encoded stream, as it arrives, into an
// MP4 or MKV file, with the phone's sound as AAC (silence while the phone
// sends none). Nothing is decoded or re-encoded on the video side.
//
// One Recorder per engine. The window starts and stops recordings and reads
// their status; the session loop pushes every video frame and audio packet;
// a short-lived finisher thread closes each file.
#pragma once

#include "core/result.hpp"
#include "receiver/capture/format.hpp"
#include "receiver/media/gst.hpp"
#include "receiver/phone/messages.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vantorel {

// The recording in progress. Only the capture functions touch it, under the
// Recorder's recording lock (or alone, once capture::stop took it out).
struct ActiveRecording {
    // Phone timestamp of the first keyframe; absent while waiting for it.
    std::optional<uint64_t> base_us;
    std::filesystem::path path;
    StreamFormat format;  // as it was when the recording started
    CaptureFormat container = CaptureFormat::mp4;
    std::chrono::steady_clock::time_point started;
    gst::Ref<GstElement> pipeline;  // PLAYING
    gst::Ref<GstElement> src;       // video app source "src"
    gst::Ref<GstElement> asrc;      // audio app source "asrc"; null without sound
    uint64_t audio_clock_us = 0;    // end of the sound pushed so far, since base_us
    uint64_t video_end_us = 0;      // end of the last video frame, since base_us (with asrc only)
    bool audio_jump_logged = false;  // one warning per run of out-of-line sound packets
};

// What the window shows while a recording exists (also while it waits for
// its first keyframe).
struct RecorderStatus {
    std::filesystem::path path;
    std::chrono::steady_clock::time_point started;
};

struct Recorder {
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    // Stops a recording still running and waits for every finisher.
    ~Recorder();

    struct Finisher {
        std::thread thread;
        std::future<std::optional<std::filesystem::path>> saved;  // the path once the file is complete
    };

    // Three parts, each behind its own lock; no two are ever held at once.
    std::mutex recording_mutex;
    std::optional<ActiveRecording> recording;
    bool closed = false;  // the program is ending: no recording starts any more
    std::mutex notice_mutex;
    std::optional<std::string> notice;
    std::mutex finishers_mutex;
    std::vector<Finisher> finishers;
};

namespace capture {

// Sound as the recording takes it: S16LE, 48 kHz, one channel.
inline constexpr uint32_t kAudioRate = 48000;
inline constexpr uint64_t kBytesPerSample = 2;
// Silence goes in buffers of at most 1 s.
inline constexpr uint64_t kLongestSilenceUs = 1'000'000;
// The sound may trail the video by this much before silence is added.
inline constexpr uint64_t kAudioLagUs = 300'000;
// A packet starting at most this much before the audio clock is moved to it.
inline constexpr uint64_t kAudioOverlapUs = 5'000;
// A gap longer than this is a jump in the phone's timestamps, not a pause:
// it is never filled with silence (which would queue without bound).
inline constexpr uint64_t kLongestGapFillUs = 10'000'000;
// How long the finisher waits for each bus message.
inline constexpr std::chrono::seconds kFinisherWait{5};
// The most a recording's sources hold while the file is written more slowly
// than the phone sends: video frames, and bytes of video and sound together
// (10 s at 60 fps; far more than a few seconds of a phone's bit rate). Past
// either the recording stops, with a notice, instead of taking ever more
// memory.
inline constexpr uint64_t kMaxQueuedFrames = 600;
inline constexpr uint64_t kMaxQueuedBytes = uint64_t{64} << 20;

// Starts a recording into path (its folder is created when missing): the
// recorder waits for the first keyframe from then on. Fails with "already
// recording" while one exists, also when one was installed while this start
// built its pipeline. A failed start leaves the recorder idle and nothing
// behind (an empty file at path, as file_name claims it, is removed). Frames
// and status calls do not wait for a start.
Status start(Recorder& recorder, const std::filesystem::path& path, const StreamFormat& format, bool audio,
             CaptureFormat container);

// One Annex-B access unit from the phone. Frames before the first keyframe
// are dropped; that keyframe is time 0. When the file falls so far behind
// that the frame finds no room, the recording stops ("the file could not be
// written fast enough").
void push_video(Recorder& recorder, uint64_t pts_us, bool keyframe, std::span<const uint8_t> data);

// One packet of S16LE 48 kHz mono samples from the phone, written once the
// first keyframe came and when the recording has sound. Stops the recording
// like push_video when the packet finds no room.
void push_audio_packet(Recorder& recorder, uint64_t pts_us, std::span<const uint8_t> samples);

// Pushes one buffer of samples at t_us into the audio source and moves the
// audio clock to its end (also when the push was refused).
void push_audio(GstElement* asrc, uint64_t& audio_clock_us, uint64_t t_us, gst::MiniRef<GstBuffer> samples);

// Pushes silence from the audio clock up to target_us, in buffers of at most
// 1 s. A gap longer than kLongestGapFillUs is a jump in the timestamps: the
// clock moves over it and the gap stays in the sound track's timestamps.
void fill_silence(ActiveRecording& recording, uint64_t target_us);

// True while a recording exists whose format differs from the new one in
// codec, size, rotation or mirror (a new fps alone keeps the recording).
bool format_changed(Recorder& recorder, const StreamFormat& format);

// Stops the recording, if any; a finisher thread completes the file (the
// calling thread does, when no thread can be started). With a reason, the
// window gets a notice once the file is finished.
void stop(Recorder& recorder, std::optional<std::string> reason = std::nullopt);

// The end of the program: stops the recording, if any, as stop does, and
// refuses every later start ("the program is ending").
void close(Recorder& recorder);

// Completes a recording already taken out of the recorder, as stop does.
void finish_taken(Recorder& recorder, ActiveRecording recording, std::optional<std::string> reason);

// Whether the recording's sources take `bytes` more, and one more video
// frame when `frame` is set, within kMaxQueuedFrames and kMaxQueuedBytes.
// While nothing waits, anything goes in.
bool has_room(const ActiveRecording& recording, uint64_t bytes, bool frame);

std::optional<RecorderStatus> status(Recorder& recorder);

// The pending notice for the window, cleared by taking it.
std::optional<std::string> take_notice(Recorder& recorder);

// Waits until every recording being finished is complete, or the deadline;
// true when all are. For the end of the program.
bool wait_finished(Recorder& recorder, std::chrono::steady_clock::time_point deadline);

// The paths of the recordings completed since the last call.
std::vector<std::filesystem::path> take_finished(Recorder& recorder);

}  // namespace capture
}  // namespace vantorel
