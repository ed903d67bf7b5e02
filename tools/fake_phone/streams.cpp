/*
 * Runs one worker thread for video and one for sound, both sending through the phone. Starting
 * either stream first joins its previous thread, then sends the format, then launches the loop.
 * The control mutex is held across all of that, joins included, so the loops must never take it.
 * Both streams offset their timestamps from the same caller-given zero.
 */
#include "tools/fake_phone/streams.hpp"

#include "core/log.hpp"
#include "core/thread.hpp"
#include "tools/fake_phone/phone_messages.hpp"

namespace vantorel::fake_phone {
namespace {

// A start before the zero point gives 0, since a negative count cast to unsigned would become a
// huge timestamp.
uint64_t micros_between(Clock::time_point from, Clock::time_point to) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return us < 0 ? 0 : static_cast<uint64_t>(us);
}

}  // namespace

Phone::Streams::~Streams() {
    stop_video();
    stop_audio();
}

Status Phone::Streams::start_video(const VideoSourceOptions& options, Clock::time_point since) {
    std::lock_guard lock(control_);
    stop_video_locked();
    auto source = VideoSource::start(options);
    if (!source) return std::move(source).error();
    auto shared = std::make_shared<VideoSource>(std::move(*source));
    // The format goes first, so every frame that follows is of that format.
    if (auto st = phone_.send_stream_format(); !st) return st;
    {
        std::lock_guard source_lock(source_mutex_);
        source_ = shared;
    }
    // The stop just above left this flag true, so it must be cleared before the thread starts.
    // Running is also set first, or a loop that ends at once could have its false overwritten.
    video_stop_.store(false);
    video_running_.store(true);
    video_thread_ = threads::start([this, shared, base = micros_between(since, Clock::now())] { video_loop(shared, base); });
    return {};
}

void Phone::Streams::video_loop(std::shared_ptr<VideoSource> source, uint64_t base_us) {
    while (!video_stop_.load()) {
        auto unit = source->next(std::chrono::seconds(5));
        if (video_stop_.load()) break;
        if (!unit) {
            log::get("fake_phone")->warn("video encoder stopped: {}", unit.error().message());
            break;
        }
        if (!phone_.send_video(unit->keyframe, base_us + unit->pts_us, unit->data)) break;  // receiver gone
        phone_.video_frames_sent_.fetch_add(1);
    }
    video_running_.store(false);
}

void Phone::Streams::stop_video() {
    std::lock_guard lock(control_);
    stop_video_locked();
}

// A loop that ended by itself still leaves a joinable thread, and assigning over one would
// terminate the program.
void Phone::Streams::stop_video_locked() {
    video_stop_.store(true);
    if (video_thread_.joinable()) video_thread_.join();
    std::lock_guard source_lock(source_mutex_);
    source_.reset();
}

void Phone::Streams::request_keyframe() {
    std::shared_ptr<VideoSource> source;
    {
        std::lock_guard source_lock(source_mutex_);
        source = source_;
    }
    // The local copy keeps the source alive if a stop resets the member meanwhile.
    if (source) source->request_keyframe();
}

Status Phone::Streams::start_audio(Clock::time_point since) {
    std::lock_guard lock(control_);
    stop_audio_locked();
    if (auto st = phone_.send_audio_format(default_audio_format()); !st) return st;
    {
        std::lock_guard audio_lock(audio_mutex_);
        audio_stop_ = false;
    }
    const auto start = Clock::now();
    audio_thread_ = threads::start([this, start, base = micros_between(since, start)] { audio_loop(start, base); });
    return {};
}

void Phone::Streams::audio_loop(Clock::time_point start, uint64_t base_us) {
    AudioTone tone;
    for (;;) {
        auto packet = tone.next();
        // A packet leaves once its sound has been "recorded".
        const auto due = start + std::chrono::microseconds(packet.pts_us + 20'000);
        {
            std::unique_lock lock(audio_mutex_);
            // True means stop; false means the packet is due.
            if (audio_wake_.wait_until(lock, due, [this] { return audio_stop_; })) return;
        }
        if (!phone_.send_audio(base_us + packet.pts_us, packet.samples)) return;
        phone_.audio_packets_sent_.fetch_add(1);
    }
}

void Phone::Streams::stop_audio() {
    std::lock_guard lock(control_);
    stop_audio_locked();
}

void Phone::Streams::stop_audio_locked() {
    {
        std::lock_guard audio_lock(audio_mutex_);
        // Set under the mutex so the loop cannot miss the wake between its check and its sleep.
        audio_stop_ = true;
    }
    audio_wake_.notify_all();
    if (audio_thread_.joinable()) audio_thread_.join();
}

}  // namespace vantorel::fake_phone
