// A simulated phone app for tests and for trying the receivers by hand. It
// listens on loopback, serves one receiver after another, says what a phone
// says (Hello, Capabilities, State, StreamFormat, AudioFormat), answers
// pings, follows Configure messages, streams real H.264/HEVC video and
// 48 kHz mono sound, records every frame it receives, and misbehaves on
// request.
//
//   fake_phone::PhoneOptions options;           // 127.0.0.1, a free port
//   auto phone = fake_phone::Phone::start(options);
//   ... connect the receiver to (*phone)->address() ...
//   auto hello = (*phone)->wait_for(MessageType::hello, 5s);
#pragma once

#include "core/result.hpp"
#include "platform/net/address.hpp"
#include "platform/net/socket.hpp"
#include "receiver/phone/messages.hpp"
#include "receiver/phone/wire.hpp"
#include "tools/fake_phone/media_source.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantorel::fake_phone {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One frame the phone received from a receiver.
struct ReceivedFrame {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    Clock::time_point at;
    uint64_t connection = 0;  // 1 for the first receiver served, 2 for the next, ...
    std::string_view text() const { return {reinterpret_cast<const char*>(payload.data()), payload.size()}; }
};

struct PhoneOptions {
    // Loopback only: 127.0.0.1 or [::1]; port 0 picks a free one.
    net::SocketAddress listen_at = net::SocketAddress::v4_loopback(0);
    Hello hello;  // default_hello()
    Capabilities capabilities;  // default_capabilities()
    State state;  // default_state(): camera, codec, size and frame rate of the video
    // Once the receiver's Hello has arrived: send Hello, Capabilities, State.
    bool greet = true;
    // After the greeting: StreamFormat, then live video from the State.
    bool stream_video = false;
    // After the greeting: AudioFormat, then sound. Also switched by a
    // Configure with "audio" (the phone's microphone).
    bool stream_audio = false;
    uint32_t keyframe_interval = 30;
    std::string pattern = "smpte";  // videotestsrc pattern of the video
    bool answer_pings = true;
    // A Configure changes the State; a new State follows, and a StreamFormat
    // (with the video restarted) when codec, size, frame rate or mirror changed.
    bool follow_configure = true;
    // Log every received frame at info level (the program does).
    bool log_frames = false;

    PhoneOptions();
};

class Phone {
public:
    // Binds and starts serving receivers in the background.
    static Result<std::unique_ptr<Phone>> start(PhoneOptions options = {});
    ~Phone();
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // Where receivers connect.
    const net::SocketAddress& address() const noexcept { return address_; }

    // --- waiting for receivers -------------------------------------------
    // True once a receiver is connected (now or within the limit).
    bool wait_connected(milliseconds limit);
    // True once no receiver is connected: it closed, or the phone dropped it.
    bool wait_disconnected(milliseconds limit);
    bool connected() const;
    // How many receivers have connected so far.
    uint64_t connections() const;

    // --- what the phone received -----------------------------------------
    std::vector<ReceivedFrame> received() const;
    std::vector<ReceivedFrame> received(MessageType type) const;
    // The first frame of the type received, waiting at most the limit.
    std::optional<ReceivedFrame> wait_for(MessageType type, milliseconds limit);
    // Waits until at least `count` frames of the type are in; gives them all.
    std::optional<std::vector<ReceivedFrame>> wait_for_count(MessageType type, size_t count, milliseconds limit);
    // Waits until the predicate holds over everything received so far.
    bool wait_until(const std::function<bool(const std::vector<ReceivedFrame>&)>& done, milliseconds limit);
    void clear_received();

    // --- what the phone says ---------------------------------------------
    // Each call writes whole frames to the connected receiver (an error when
    // none is connected); calls from several threads never interleave.
    Status send_hello(const Hello& hello);  // any protocol version
    Status send_hello() { return send_hello(options_hello()); }
    Status send_capabilities();
    Status send_state();
    Status send_stream_format();
    Status send_audio_format(const AudioFormat& format);
    Status send_error(const ErrorMsg& error);
    Status send_video(bool keyframe, uint64_t pts_us, std::span<const uint8_t> data);
    Status send_audio(uint64_t pts_us, std::span<const uint8_t> samples);
    // One frame of any type with any payload.
    Status send_frame(uint8_t type, std::span<const uint8_t> payload);
    Status send_frame(MessageType type, std::span<const uint8_t> payload) {
        return send_frame(static_cast<uint8_t>(type), payload);
    }

    // Live video from the current State (StreamFormat first) and sound
    // (AudioFormat first), each on its own thread.
    Status start_video();
    void stop_video();
    Status start_audio();
    void stop_audio();
    uint64_t video_frames_sent() const noexcept { return video_frames_sent_.load(); }
    uint64_t audio_packets_sent() const noexcept { return audio_packets_sent_.load(); }

    State state() const;
    void set_state(const State& state);  // sent with send_state()

    // --- misbehaving -----------------------------------------------------
    void set_answer_pings(bool on);
    void set_follow_configure(bool on);
    // A hung app: stops streaming, answering pings and following Configure,
    // but keeps the connection open and keeps reading.
    void freeze();
    // Stops reading from the receiver (as a phone busy elsewhere), so its
    // writes pile up in the socket buffers and then block; on again resumes.
    void set_reading(bool on);
    // A Video frame whose access unit is random bytes.
    Status send_garbage_video(size_t bytes, bool keyframe = true);
    // A frame header announcing `length` bytes, with no payload after it.
    Status send_header(uint8_t type, uint32_t length);
    // Raw bytes, framed or not.
    Status send_bytes(std::span<const uint8_t> bytes);
    // Sends a header announcing `length` bytes and `sent` of them, then closes.
    Status close_mid_frame(uint8_t type, uint32_t length, uint32_t sent);
    // Closes the connection (the receiver sees the end of the stream).
    void disconnect();
    // Resets the connection (the receiver sees "connection reset").
    void reset();

private:
    struct Link;
    class Streams;

    explicit Phone(PhoneOptions options, net::Listener listener);
    Hello options_hello() const;
    std::shared_ptr<Link> link() const;
    Status write(std::span<const uint8_t> bytes);
    Status write_frame_to(Link& link, uint8_t type, std::span<const uint8_t> payload);
    void serve();
    void run_link(const std::shared_ptr<Link>& link);
    void handle(Link& link, session::Frame& frame);
    void on_configure(std::span<const uint8_t> payload);
    void greet();
    void close_link(bool reset);

    PhoneOptions options_;
    net::Listener listener_;
    net::SocketAddress address_;

    mutable std::mutex mutex_;  // link_, state_, received_, connection counts
    std::condition_variable changed_;
    std::shared_ptr<Link> link_;
    uint64_t connections_ = 0;
    State state_;
    std::vector<ReceivedFrame> received_;
    std::atomic<bool> answer_pings_;
    std::atomic<bool> follow_configure_;
    bool reading_ = true;  // under mutex_
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> video_frames_sent_{0};
    std::atomic<uint64_t> audio_packets_sent_{0};

    std::unique_ptr<Streams> streams_;
    std::thread server_;
};

}  // namespace vantorel::fake_phone
