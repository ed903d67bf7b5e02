/*
 * Opens the connection to a phone, sends frames on it, measures its round-trip time and keeps the
 * session in use. connect keeps one socket handle for reading and puts a duplicate into a Session,
 * whose writes pass one at a time under writer_mutex_. heartbeat_loop pings until mark_ended wakes
 * it or a write fails, and handle_pong works out the round-trip time from the time sent back. A
 * write that times out records the reason and then shuts the socket down.
 */
#include "receiver/phone/session.hpp"

#include "core/files.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"

#include <utility>

namespace vantorel {

namespace {
std::atomic<uint64_t> g_next_serial{1};
}  // namespace

// Relaxed order is enough for serial: the counter only has to give distinct numbers and orders no
// other memory.
Session::Session(net::Socket writer, std::optional<net::SocketAddress> address)
    : start(Clock::now()),
      address(std::move(address)),
      serial(g_next_serial.fetch_add(1, std::memory_order_relaxed)),
      writer_(std::move(writer)) {}

void Session::mark_ended() {
    {
        // Without this lock the store and the notify could fall between a waiter's test and its
        // sleep, and the waiter would sleep out its whole limit.
        std::lock_guard lock(wake_mutex_);
        alive_.store(false);
    }
    wake_.notify_all();
}

// True means the limit passed with the session still alive. The predicate also covers an end that
// came before the wait.
bool Session::wait_while_alive(Clock::duration limit) {
    std::unique_lock lock(wake_mutex_);
    wake_.wait_for(lock, limit, [this] { return !alive_.load(); });
    return alive_.load();
}

uint64_t Session::elapsed_us() const {
    const auto since = Clock::now() - start;
    // Cast to uint64_t, a negative count would become a huge time.
    if (since.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

// The lock spans the whole frame, so frames of different threads cannot mix. finish_write runs
// under it and takes ending_mutex_ second; taking the two the other way round could deadlock.
Status Session::write_frame(MessageType type, std::span<const uint8_t> payload) {
    std::lock_guard lock(writer_mutex_);
    return finish_write(session::write_frame(writer_, type, payload));
}

Status Session::write_json(MessageType type, const json::Value& value) {
    std::lock_guard lock(writer_mutex_);
    return finish_write(session::send_json(writer_, static_cast<uint8_t>(type), value));
}

Status Session::finish_write(Status written) {
    if (written) return written;
    const ErrorKind kind = written.error().kind();
    if (kind == ErrorKind::timed_out) {
        // Part of a frame may have gone: nothing more can be written on this
        // connection, so the session ends here.
        {
            std::lock_guard lock(ending_mutex_);
            // The first reason stays. It is set before the shutdown, so a thread woken by the
            // shutdown already finds it in ending.
            if (!ending_) ending_ = Error("phone stopped responding");
        }
        (void)shutdown();
    }
    return written;
}

// The shutdown only touches the descriptor, which lives as long as the
// session: no lock is needed, and taking the writer's would wait for a send
// that only this call can end.
Status Session::shutdown() { return writer_.shutdown_both(); }

std::optional<Error> Session::ending() const {
    std::lock_guard lock(ending_mutex_);
    return ending_;
}

SessionState Session::stored() const {
    std::lock_guard lock(stored_mutex_);
    return stored_;
}

void CurrentSession::put(std::shared_ptr<Session> session) {
    std::shared_ptr<Session> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(session_, std::move(session));
    }
    // `old` is released outside the lock: it may be the last reference.
}

// The returned copy keeps the session alive for the caller even if put replaces it meanwhile.
std::shared_ptr<Session> CurrentSession::get() const {
    std::lock_guard lock(mutex_);
    return session_;
}

void CurrentSession::clear() { put(nullptr); }

// The session stays in place until put or clear. The result tells whether there was one, not how
// its shutdown went.
bool CurrentSession::shutdown() {
    std::lock_guard lock(mutex_);
    if (!session_) return false;
    (void)session_->shutdown();  // a socket already shut down is no news
    return true;
}

namespace session {

// A file that cannot be read and a name that trims to nothing both give kFallbackName.
std::string receiver_name(const std::filesystem::path& hostname_path) {
    auto content = files::read_all(hostname_path);
    if (!content) return kFallbackName;
    // A host name file may end in any white space, not only a line feed.
    auto name = text::trim_unicode(*content);
    return name ? std::string(*name) : std::string(kFallbackName);
}

Hello receiver_hello(const std::filesystem::path& hostname_path) {
    Hello hello;
    hello.protocol = kProtocolVersion;
    hello.name = receiver_name(hostname_path);
    hello.app = "Vantorel Receiver";
    hello.app_version = "0.1.0";
    hello.platform = "windows";
    return hello;
}

Result<Connection> connect(const net::SocketAddress& to, const ConnectOptions& options) {
    auto socket = net::Socket::connect(to, kConnectTimeout);
    if (!socket) return std::move(socket).error().context("connecting to " + to.to_string());
    net::Socket reader = std::move(*socket);
    if (auto st = reader.set_nodelay(true); !st) return std::move(st).error();
    if (auto st = reader.set_recv_timeout(options.receive_timeout); !st) return std::move(st).error();
    auto writer = reader.duplicate();
    if (!writer) return std::move(writer).error();
    writer->set_send_timeout(options.receive_timeout);

    auto session = std::make_shared<Session>(std::move(*writer), to);
    const std::string hello = messages::write_hello(receiver_hello(options.hostname_path));
    // Sent before anyone else holds the session, so the hello is the first frame on the
    // connection.
    if (auto st = session->write_frame(MessageType::hello, bytes_of(hello)); !st) return std::move(st).error();
    return Connection{std::move(session), std::move(reader)};
}

// The first ping goes out at once. The loop owns a reference, so the session lives at least until
// it returns.
void heartbeat_loop(std::shared_ptr<Session> session) {
    while (session->alive()) {
        json::Value::Object ping;
        ping.emplace("t", json::Value::unsigned_int(session->elapsed_us()));
        // A failed ping leaves the connection broken or shut down: the
        // receive loop notices.
        if (!session->write_json(MessageType::ping, json::Value(std::move(ping)))) return;
        session->wait_while_alive(kHeartbeatPeriod);
    }
}

void handle_pong(Session& session, std::span<const uint8_t> payload) {
    auto value = json::parse(messages::as_text(payload));
    if (!value) return;
    const json::Value* t = value->find("t");
    const json::Number* number = t ? t->if_number() : nullptr;
    if (number == nullptr || number->kind != json::Number::Kind::unsigned_int) return;
    const uint64_t now = session.elapsed_us();
    // Both times are microseconds since the session's start: 1500000 sent back at 1523400 gives
    // 23.4 ms. A time ahead of now would wrap in the unsigned subtraction, so it counts as 0.
    const double rtt = number->u > now ? 0.0 : static_cast<double>(now - number->u) / 1000.0;
    session.with_stored([&](SessionState& stored) { stored.rtt_ms = rtt; });
}

// Writes on the calling thread and may wait for another send; post_keyframe_request queues the
// same frame instead.
Status request_keyframe(Session& session) { return session.write_frame(MessageType::request_keyframe, {}); }

Status send_configure(Session& session, const Configure& configure) {
    const std::string text = messages::write_configure(configure);
    return session.write_frame(MessageType::configure, bytes_of(text));
}

}  // namespace session
}  // namespace vantorel
