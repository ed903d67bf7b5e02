// One TCP session with a phone: connecting and the receiver's Hello, the
// shared Session record, the slot that holds the current session, the
// heartbeat with its round-trip measurement, and the frames the receiver
// sends on its own (Configure, keyframe requests).
#pragma once

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/net/address.hpp"
#include "platform/net/socket.hpp"
#include "receiver/phone/messages.hpp"
#include "receiver/phone/wire.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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

class Session;
namespace session {
// The session's sender, below.
bool post_configure(const std::shared_ptr<Session>& session, Configure configure);
bool post_keyframe_request(const std::shared_ptr<Session>& session);
}  // namespace session

// One connection with one phone, shared by the thread that runs it, the
// heartbeat, the current-session slot and its sender. The writing socket
// closes when the last of them lets go.
//
// Every send has the receive time-out's length to move a byte: a phone that
// stops reading ends its session with "phone stopped responding" instead of
// holding a writer for ever, and shutting the session down never waits for
// a writer, so whoever ends a session returns at once.
class Session {
public:
    using Clock = std::chrono::steady_clock;

    // `start` is taken here: the zero point of ping times and round trips.
    Session(net::Socket writer, std::optional<net::SocketAddress> address);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Clock::time_point start;
    const std::optional<net::SocketAddress> address;
    // Different for every session of the process (1 for the first): what
    // the window keeps per session is told apart by it.
    const uint64_t serial;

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

    // One frame under the writer lock, so frames from different threads
    // never interleave. A send that timed out shuts the session down with
    // "phone stopped responding" as its ending.
    Status write_frame(MessageType type, std::span<const uint8_t> payload);
    // A JSON value built at run time, as one frame.
    Status write_json(MessageType type, const json::Value& value);
    // Shuts the connection down in both directions without waiting for a
    // writer: a send blocked on a phone that stopped reading fails at once,
    // the phone sees the end of the connection and the receive loop the end
    // of its stream.
    Status shutdown();
    // Why the receiver ended the session itself, when it did (a send that
    // timed out); the receive loop reports it instead of the end of stream
    // that follows.
    std::optional<Error> ending() const;

    // Runs fn(SessionState&) under the stored-state lock, to store one
    // message or read a consistent view. Never call a socket inside.
    template <class Fn>
    decltype(auto) with_stored(Fn&& fn) {
        std::lock_guard lock(stored_mutex_);
        return fn(stored_);
    }
    SessionState stored() const;

private:
    friend bool session::post_configure(const std::shared_ptr<Session>& session, Configure configure);
    friend bool session::post_keyframe_request(const std::shared_ptr<Session>& session);

    // A frame waiting for the session's sender: a Configure, or else a
    // keyframe request.
    struct Pending {
        MessageType type;
        std::optional<Configure> configure;
    };
    static bool post(const std::shared_ptr<Session>& session, Pending pending);
    // The sender thread's body.
    static void drain(std::shared_ptr<Session> session);

    Status finish_write(Status written);

    std::mutex writer_mutex_;
    net::Socket writer_;
    mutable std::mutex stored_mutex_;
    SessionState stored_;
    std::atomic<bool> alive_{true};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    mutable std::mutex ending_mutex_;
    std::optional<Error> ending_;

    // Frames waiting for the session's sender thread, oldest first.
    std::mutex outbox_mutex_;
    std::deque<Pending> outbox_;
    bool sender_running_ = false;
};

// The slot through which the rest of the system finds the session in
// progress: one shared Session or nothing, behind its own lock, which is
// never held across a send.
class CurrentSession {
public:
    // Publishes a session; one still in the slot is released.
    void put(std::shared_ptr<Session> session);
    // A reference to the session in the slot, or nullptr.
    std::shared_ptr<Session> get() const;
    // Empties the slot.
    void clear();
    // Shuts down the connection of the session in the slot, which ends its
    // receive loop; false when the slot is empty. Never waits for the phone.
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
    // This long without a byte from the phone, or without a byte the phone
    // takes, ends the session.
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
// time-out (also the send time-out), splits the connection into a reading and a writing socket and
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

// --- the session's sender -------------------------------------------------
// What the user asks of the phone (settings, keyframes) is queued for the
// session's one sender thread, which exists while frames wait: the caller
// returns at once, frames leave in the order they were asked, and a phone
// that stops reading can hold up no one but its own sender.

// At most this many frames wait; a phone that lets the queue fill this far is
// not reading and its session ends with the send time-out.
inline constexpr size_t kMaxPendingSends = 32;

// Queues a Configure. An unsent Configure of the same fields is replaced by
// this newer one (which then goes last). A Configure that fails to go is
// logged ("could not send settings to the phone: ..."). False when the
// queue was full and nothing was queued.
bool post_configure(const std::shared_ptr<Session>& session, Configure configure);
// Queues a keyframe request, unless one is already waiting. Its failure is
// silent: the next keyframe comes on its own schedule anyway.
bool post_keyframe_request(const std::shared_ptr<Session>& session);
// For tests: waits until no sender thread of any session runs.
bool wait_senders_ended(Session::Clock::time_point deadline);

}  // namespace session
}  // namespace vantorel
