// The phone's live streams: encoded video paced at its frame rate and 20 ms
// sound packets, each sent by its own thread through the phone.
#pragma once

#include "tools/fake_phone/media_source.hpp"
#include "tools/fake_phone/phone.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vantorel::fake_phone {

class Phone::Streams {
public:
    explicit Streams(Phone& phone) : phone_(phone) {}
    ~Streams();
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;

    // Starts the encoder, sends the StreamFormat, then streams. A running
    // video is stopped first. `since` is the zero of the phone's clock.
    Status start_video(const VideoSourceOptions& options, Clock::time_point since);
    void stop_video();
    bool video_running() const noexcept { return video_running_.load(); }
    void request_keyframe();

    // Sends the AudioFormat, then a 440 Hz tone in 20 ms packets.
    Status start_audio(Clock::time_point since);
    void stop_audio();

private:
    void stop_video_locked();
    void stop_audio_locked();
    void video_loop(std::shared_ptr<VideoSource> source, uint64_t base_us);
    void audio_loop(Clock::time_point start, uint64_t base_us);

    Phone& phone_;
    std::mutex control_;  // start and stop
    std::mutex source_mutex_;
    std::shared_ptr<VideoSource> source_;
    std::thread video_thread_;
    std::atomic<bool> video_stop_{false};
    std::atomic<bool> video_running_{false};

    std::thread audio_thread_;
    std::mutex audio_mutex_;
    std::condition_variable audio_wake_;
    bool audio_stop_ = false;
};

}  // namespace vantorel::fake_phone
