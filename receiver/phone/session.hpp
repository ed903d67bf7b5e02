// One TCP session with a phone: connecting and the receiver's Hello, the
// shared Session record, the slot that holds the current session, the
// heartbeat with its round-trip measurement, and the frames the receiver
// sends on its own (Configure, keyframe requests).
#pragma once

#include "core/result.hpp"
#include "platform/net/address.hpp"
#include "platform/net/socket.hpp"
#include "receiver/phone/messages.hpp"
#include "receiver/phone/wire.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace vantorel {

// What the phone last told the receiver. Every member is replaced whole.
struct SessionState {
    std::optional<Hello> hello;
    Capabilities capabilities;  // empty until the phone's arrives
    std::optional<State> state;
    std::optional<StreamFormat> stream_format;
    std::optional<AudioFormat> audio_format;
    std::optional<double> rtt_ms;  // the last round trip
};

// One connection with one phone, shared by the thread that runs it, the
// heartbeat, the current-session slot and short-lived sender threads. The
// writing socket closes when the last of them lets go.
class Session {
public:
    using Clock = std::chrono::steady_clock;

    // `start` is taken here: the zero point of ping times and round trips.
    Session(net::Socket writer, std::optional<net::SocketAddress> address);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Clock::time_point start;
    const std::optional<net::SocketAddress> address;

    // Moved only by the receive loop; read by the status snapshot.
    std::atomic<uint64_t> frames_decoded{0};
    std::atomic<uint64_t> frames_skipped{0};
    std::atomic<uint64_t> video_bytes{0};
    std::atomic<uint64_t> audio_packets{0};

    // True from creation until the session is ended.
    bool alive() const noexcept { return alive_.load(); }
    // Clears `alive` and wakes the heartbeat so it ends at once instead of at
    // its next ping.
    void mark_ended();
    // Waits until the session is ended or the time has passed; gives alive().
    bool wait_while_alive(Clock::duration limit);

    // Time since `start` in whole microseconds (0 if the clock reads earlier).
    uint64_t elapsed_us() const;

    // Runs fn(net::Socket&) on the writing socket under the writer lock. One
    // call writes one frame, so frames from different threads never interleave.
    template <class Fn>
    decltype(auto) with_writer(Fn&& fn) {
        std::lock_guard lock(writer_mutex_);
        return fn(writer_);
    }
    // One frame through the writer lock.
    Status write_frame(MessageType type, std::span<const uint8_t> payload);
    // Shuts the writing socket down in both directions; the phone sees the
    // end of the connection and the receive loop the end of its stream.
    Status shutdown();

    // Runs fn(SessionState&) under the stored-state lock, to store one
    // message or read a consistent view. Never call a socket inside.
    template <class Fn>
    decltype(auto) with_stored(Fn&& fn) {
        std::lock_guard lock(stored_mutex_);
        return fn(stored_);
    }
    SessionState stored() const;

private:
    std::mutex writer_mutex_;
    net::Socket writer_;
    mutable std::mutex stored_mutex_;
    SessionState stored_;
    std::atomic<bool> alive_{true};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
};

// The slot through which the rest of the system finds the session in
// progress: one shared Session or nothing, behind its own lock. When both
// are held, this lock comes before a session's writer lock.
class CurrentSession {
public:
    // Publishes a session; one still in the slot is released.
    void put(std::shared_ptr<Session> session);
    // A reference to the session in the slot, or nullptr.
    std::shared_ptr<Session> get() const;
    // Empties the slot.
    void clear();
    // Shuts down the writing socket of the session in the slot, which ends
    // its receive loop; false when the slot is empty.
    bool shutdown();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;
};

namespace session {

inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};
inline constexpr std::chrono::milliseconds kReceiveTimeout{10000};
inline constexpr std::chrono::milliseconds kHeartbeatPeriod{2000};
inline constexpr const char* kHostnamePath = "/proc/sys/kernel/hostname";
inline constexpr const char* kFallbackName = "Linux PC";

struct ConnectOptions {
    // Receive time-out of the reading socket: this long without a byte from
    // the phone ends the session.
    std::chrono::milliseconds receive_timeout = kReceiveTimeout;
    // Where the receiver's name for its Hello is read from.
    std::filesystem::path hostname_path = kHostnamePath;
};

struct Connection {
    std::shared_ptr<Session> session;
    net::Socket reader;  // the receive loop's own handle on the connection
};

// The trimmed text of the file, or "Linux PC" when it can't be read or is
// not UTF-8. An empty trimmed text stays empty.
std::string receiver_name(const std::filesystem::path& hostname_path = kHostnamePath);
// The Hello this receiver sends right after connecting.
Hello receiver_hello(const std::filesystem::path& hostname_path = kHostnamePath);

// Connects within 3 s (no name lookup), sets TCP_NODELAY and the receive
// time-out, splits the connection into a reading and a writing socket and
// sends the receiver's Hello. A failed connect reads "connecting to <addr>:
// <cause>"; a failure after it is the bare I/O error.
Result<Connection> connect(const net::SocketAddress& to, const ConnectOptions& options = {});

// The heartbeat thread's body: a ping at once, then one every 2 s, until
// the session is no longer alive or a ping can't be written. Logs nothing.
void heartbeat_loop(std::shared_ptr<Session> session);

// The round trip from one Pong payload: stores rtt_ms when the payload is a
// JSON object whose "t" is a non-negative integer; ignores it otherwise.
void handle_pong(Session& session, std::span<const uint8_t> payload);

// One RequestKeyframe frame (empty payload) under the writer lock.
Status request_keyframe(Session& session);
// One Configure frame under the writer lock; the write's I/O error unchanged.
Status send_configure(Session& session, const Configure& configure);

}  // namespace session
}  // namespace vantorel
