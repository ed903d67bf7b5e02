/*
 * Serves one receiver at a time over a loopback socket and plays the phone's side of the
 * conversation. A background thread accepts a connection, splits the incoming bytes into frames,
 * records them and reacts to them, and takes the next receiver when that connection has ended.
 * Callers on other threads send through a shared pointer to the current link and wait on
 * `changed_`, which is notified when the link, the recorded frames or the reading flag change.
 * `mutex_` guards that shared state and isn't recursive, so code holding it must not call the
 * methods that lock it. Other threads end a connection by shutting its socket down; the serving
 * thread then closes it.
 */
#include "tools/fake_phone/phone.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "tools/fake_phone/phone_messages.hpp"
#include "tools/fake_phone/streams.hpp"

#include <sys/socket.h>

#include <random>

namespace vantorel::fake_phone {
namespace {

using session::bytes_of;

const log::ModuleLogger logger{"fake_phone"};

// There is no default case, so a compiler that checks enum switches can point out a message type
// added later. A byte outside the enum falls through to the last return.
const char* type_name(uint8_t type) {
    switch (static_cast<MessageType>(type)) {
        case MessageType::hello: return "Hello";
        case MessageType::capabilities: return "Capabilities";
        case MessageType::configure: return "Configure";
        case MessageType::state: return "State";
        case MessageType::stream_format: return "StreamFormat";
        case MessageType::video: return "Video";
        case MessageType::request_keyframe: return "RequestKeyframe";
        case MessageType::audio_format: return "AudioFormat";
        case MessageType::audio: return "Audio";
        case MessageType::ping: return "Ping";
        case MessageType::pong: return "Pong";
        case MessageType::error: return "Error";
    }
    return "unknown type";
}

// Types the enum doesn't know count as JSON too, so `handle` logs their payload as escaped text
// and not just as a size.
bool is_json_type(uint8_t type) {
    switch (static_cast<MessageType>(type)) {
        case MessageType::video:
        case MessageType::audio:
        case MessageType::request_keyframe: return false;
        default: return true;
    }
}

bool is_loopback(const net::SocketAddress& at) {
    return (at.is_v4() && at.ip_string() == "127.0.0.1") || (at.is_v6() && at.ip_string() == "::1");
}

}  // namespace

// One receiver's connection. The serving thread reads it and is the only one
// that closes it; other threads write whole frames under write_mutex.
struct Phone::Link {
    explicit Link(net::Socket s) : socket(std::move(s)), since(Clock::now()) {}

    net::Socket socket;
    const Clock::time_point since;  // zero of the phone's clock for this receiver
    uint64_t number = 0;
    std::mutex write_mutex;  // one frame at a time
    // Separate from `write_mutex` because a writer can be stuck in a send while holding that one.
    // `shutdown` takes only this mutex, so it can still get through and end the blocked send.
    std::mutex fd_mutex;     // shutdown against close
    bool closed = false;     // under both mutexes to set, either to read
    std::atomic<bool> reset{false};  // close with a reset instead of an orderly end
    std::atomic<bool> format_sent{false};  // a StreamFormat went to this receiver
    std::atomic<bool> closing{false};  // asked to close: stop waiting to read
    // Needs no lock or atomic because `handle` is the one place that uses it, and that runs on the
    // serving thread.
    bool greeted = false;    // serving thread only

    uint64_t elapsed_us() const {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count());
    }
    // Ends the traffic but leaves the descriptor open for the serving thread to close. `closing`
    // is set first so that a serving thread paused by `set_reading(false)` leaves its wait. The
    // `closed` check matters because the system may give a closed descriptor's number to another
    // socket, which this call would then hit.
    void shutdown(int how) {
        closing.store(true);
        std::lock_guard lock(fd_mutex);
        if (!closed) ::shutdown(socket.fd(), how);
    }
};

PhoneOptions::PhoneOptions()
    : hello(default_hello()), capabilities(default_capabilities()), state(default_state()) {}

// The initialisers read `options_` and `listener_`, not the parameters, which have been moved from
// by then. This relies on both members being declared before the ones computed from them.
// `address_` is taken from the bound listener because `listen_at` may hold port 0.
Phone::Phone(PhoneOptions options, net::Listener listener)
    : options_(std::move(options)),
      listener_(std::move(listener)),
      address_(listener_.address()),
      state_(options_.state),
      answer_pings_(options_.answer_pings),
      follow_configure_(options_.follow_configure) {}

// The order matters: `streams_` has to exist before the thread starts, since the thread uses it as
// soon as a receiver connects. The thread keeps a raw pointer to the phone, which stays valid
// because the destructor joins the thread. Moving the returned unique_ptr doesn't move the phone
// itself.
Result<std::unique_ptr<Phone>> Phone::start(PhoneOptions options) {
    if (!is_loopback(options.listen_at)) {
        return Error("the fake phone listens on 127.0.0.1 or [::1] only, not " + options.listen_at.to_string());
    }
    auto listener = net::Listener::bind(options.listen_at);
    if (!listener) return std::move(listener).error();
    std::unique_ptr<Phone> phone(new Phone(std::move(options), std::move(*listener)));
    phone->streams_ = std::make_unique<Streams>(*phone);
    phone->server_ = threads::start([p = phone.get()] { p->serve(); });
    return phone;
}

// Shutting the link down wakes a serving thread blocked in a read, and the notification wakes one
// that is paused. The join comes last, so the members are destroyed after the thread has finished
// with them.
Phone::~Phone() {
    std::shared_ptr<Link> current;
    {
        // Under the lock, so a receiver being taken on now sees it (run_link).
        std::lock_guard lock(mutex_);
        stopping_.store(true);
        current = link_;
    }
    if (current) current->shutdown(SHUT_RDWR);
    changed_.notify_all();
    if (server_.joinable()) server_.join();
}

Hello Phone::options_hello() const { return options_.hello; }

// Hands out shared ownership, so the Link object outlives the connection for a caller still using
// it. Such a caller finds `closed` set and gets an error.
std::shared_ptr<Phone::Link> Phone::link() const {
    std::lock_guard lock(mutex_);
    return link_;
}

// --- serving -----------------------------------------------------------

void Phone::serve() {
    while (!stopping_.load()) {
        // The time limit lets the loop look at `stopping_` again, so without a receiver the
        // destructor waits about 200 ms at most for this call.
        auto accepted = listener_.accept(milliseconds(200));
        if (!accepted) {
            if (accepted.error().kind() != ErrorKind::timed_out) {
                logger()->warn("accepting a receiver failed: {}", accepted.error().message());
                // Keeps a failure that repeats at once from turning the loop into a busy spin that
                // floods the log.
                std::this_thread::sleep_for(milliseconds(200));
            }
            continue;
        }
        (void)accepted->set_nodelay(true);
        auto current = std::make_shared<Link>(std::move(*accepted));
        if (stopping_.load()) break;
        run_link(current);
    }
}

// Runs one connection from start to end on the serving thread. It publishes the link, reads and
// dispatches frames until the stream ends or breaks the framing, then stops the streams, closes
// the socket and withdraws the link.
void Phone::run_link(const std::shared_ptr<Link>& current) {
    std::string peer = "?";
    if (auto addr = current->socket.peer_address()) peer = addr->to_string();
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        current->number = ++connections_;
        link_ = current;
        stopping = stopping_.load();
    }
    // The destructor sets `stopping_` and reads `link_` under the same mutex. Either it came first
    // and the flag is seen here, or it comes later and finds this link, so one of the two shuts
    // the socket down.
    if (stopping) current->shutdown(SHUT_RDWR);
    changed_.notify_all();
    if (options_.log_frames) logger()->info("receiver connected from {}", peer);

    std::vector<uint8_t> pending;
    // Offset in `pending` of the first byte not yet parsed. Frames are consumed by moving it
    // forward, which avoids shifting the buffer after each one.
    size_t used = 0;
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Polled too: `closing` is set without this lock.
            while (!changed_.wait_for(lock, milliseconds(100), [&] { return reading_ || current->closing.load(); })) {
            }
        }
        auto got = current->socket.recv_some(chunk);
        // A failed read and an end of stream are treated alike: both lead to the cleanup below.
        if (!got || *got == 0) break;
        pending.insert(pending.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
        bool bad = false;
        while (pending.size() - used >= session::kFrameHeaderSize) {
            const uint8_t* h = pending.data() + used;
            // The length follows the type byte, high byte first: 00 00 01 02 gives 256 + 2 = 258.
            // The casts come before the shifts because a byte would otherwise be promoted to int,
            // and 0x80 shifted by 24 doesn't fit there.
            const uint32_t length = (uint32_t{h[1]} << 24) | (uint32_t{h[2]} << 16) | (uint32_t{h[3]} << 8) | h[4];
            // Checked before waiting for the payload, since the buffer would otherwise grow
            // towards whatever length was announced, up to 4 GiB. The stream can't be
            // resynchronised after skipping a header, so the connection ends.
            if (length > session::kMaxPayload) {
                logger()->warn("receiver announced a frame of {} bytes; dropping it", length);
                bad = true;
                break;
            }
            // The frame isn't complete yet. Its bytes stay in `pending` and are parsed again from
            // the header once more data has arrived.
            if (pending.size() - used < session::kFrameHeaderSize + length) break;
            session::Frame frame;
            frame.type = h[0];
            frame.payload.assign(h + session::kFrameHeaderSize, h + session::kFrameHeaderSize + length);
            used += session::kFrameHeaderSize + length;
            handle(*current, frame);
        }
        if (bad) break;
        // With everything parsed the buffer is simply emptied. Otherwise the parsed part is cut
        // off only after it exceeds 1 MiB, so a partial frame at the end isn't moved to the front
        // after each read.
        if (used > 0 && used == pending.size()) {
            pending.clear();
            used = 0;
        } else if (used > 1024 * 1024) {
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
            used = 0;
        }
    }

    // Unblocks any writer, stops the streams, then closes.
    if (!current->reset) current->shutdown(SHUT_RDWR);
    streams_->stop_video();
    streams_->stop_audio();
    {
        std::lock_guard fd_lock(current->fd_mutex);
        std::lock_guard write_lock(current->write_mutex);
        if (current->reset) {
            // Lingering switched on with a time of zero makes close drop unsent data and send a
            // reset instead of the normal end of stream.
            const linger abort_close{1, 0};
            ::setsockopt(current->socket.fd(), SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
        }
        current->socket.close();
        current->closed = true;
    }
    {
        // Withdrawn after the close, so when `wait_disconnected` or `close_link` sees the link
        // gone, the socket is already closed.
        std::lock_guard lock(mutex_);
        if (link_ == current) link_.reset();
    }
    changed_.notify_all();
    if (options_.log_frames) logger()->info("receiver {} disconnected", peer);
}

// Records the frame first and reacts second. A test woken by `wait_for` may therefore run before
// the greeting, the pong or the new State has been sent.
void Phone::handle(Link& current, session::Frame& frame) {
    if (options_.log_frames) {
        if (is_json_type(frame.type)) {
            logger()->info("received {} ({}): {}", type_name(frame.type), frame.type,
                           text::escape_control(messages::as_text(frame.payload)));
        } else {
            logger()->info("received {} ({}), {} bytes", type_name(frame.type), frame.type, frame.payload.size());
        }
    }
    const uint8_t type = frame.type;
    std::vector<uint8_t> payload_copy;
    const bool keep_payload = type == static_cast<uint8_t>(MessageType::ping) ||
                              type == static_cast<uint8_t>(MessageType::configure);
    // The payload is moved into `received_` below, so the types answered from their content need a
    // copy. Pointing into `received_` wouldn't do, as `clear_received` can empty it from another
    // thread meanwhile.
    if (keep_payload) payload_copy = frame.payload;
    // Decided before the frame is visible to waiters, so a test that turns
    // answering on after seeing a ping doesn't get that ping answered.
    const bool answer = answer_pings_.load();
    {
        std::lock_guard lock(mutex_);
        received_.push_back({type, std::move(frame.payload), Clock::now(), current.number});
    }
    changed_.notify_all();

    switch (static_cast<MessageType>(type)) {
        case MessageType::hello:
            // A second Hello on the same connection is recorded but not greeted again.
            if (options_.greet && !current.greeted) {
                current.greeted = true;
                greet();
            }
            break;
        case MessageType::ping:
            if (answer) {
                (void)write_frame_to(current, static_cast<uint8_t>(MessageType::pong), payload_copy);
            }
            break;
        case MessageType::configure:
            if (follow_configure_.load()) on_configure(payload_copy);
            break;
        case MessageType::request_keyframe:
            streams_->request_keyframe();
            break;
        default:
            break;
    }
}

// Runs on the serving thread, and the first failed send ends it. The audio flag is set before the
// State goes out, so that message already reports sound as on. `state_` belongs to the phone and
// not to the link, so settings left by one receiver, audio included, also apply to the next.
void Phone::greet() {
    if (options_.stream_audio) {
        std::lock_guard lock(mutex_);
        state_.audio = true;
    }
    if (auto st = send_hello(); !st) return;
    if (auto st = send_capabilities(); !st) return;
    if (auto st = send_state(); !st) return;
    if (options_.stream_video) {
        if (auto st = start_video(); !st) logger()->warn("could not start the video: {}", st.error().message());
    }
    if (state().audio) {
        if (auto st = start_audio(); !st) logger()->warn("could not start the sound: {}", st.error().message());
    }
}

// An unreadable message is logged and otherwise ignored; the connection stays open and no State is
// sent.
void Phone::on_configure(std::span<const uint8_t> payload) {
    auto configure = read_configure(messages::as_text(payload));
    if (!configure) {
        logger()->warn("unreadable Configure: {}", configure.error().message());
        return;
    }
    ConfigureEffect effect;
    {
        // The lock ends with this block because `send_state` calls `state()`, which locks the same
        // mutex.
        std::lock_guard lock(mutex_);
        effect = apply_configure(state_, *configure, options_.capabilities);
    }
    // A phone reports its settings after every Configure, changed or not.
    if (auto st = send_state(); !st) return;
    // Running video is restarted with the new settings. If it isn't running but this receiver has
    // already been sent a StreamFormat, for example by a test that supplies its own frames, just
    // the format is sent again.
    if (effect.video_changed) {
        if (streams_->video_running()) {
            streams_->stop_video();
            if (auto st = start_video(); !st) logger()->warn("could not restart the video: {}", st.error().message());
        } else if (auto current = link(); current && current->format_sent) {
            (void)send_stream_format();
        }
    }
    if (effect.audio_changed) {
        if (state().audio) {
            if (auto st = start_audio(); !st) logger()->warn("could not start the sound: {}", st.error().message());
        } else {
            streams_->stop_audio();
        }
    }
}

// --- waiting -----------------------------------------------------------

bool Phone::wait_connected(milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return link_ != nullptr; });
}

// True at once if no receiver has connected yet, so a test usually calls `wait_connected` first.
bool Phone::wait_disconnected(milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return link_ == nullptr; });
}

bool Phone::connected() const { return link() != nullptr; }

uint64_t Phone::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Returns a copy, so the caller can go through it while the serving thread adds frames.
std::vector<ReceivedFrame> Phone::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<ReceivedFrame> Phone::received(MessageType type) const {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedFrame> out;
    for (const auto& frame : received_) {
        if (frame.type == static_cast<uint8_t>(type)) out.push_back(frame);
    }
    return out;
}

// Waiting for a count of one means a successful result holds at least one frame, which makes
// `front()` valid.
std::optional<ReceivedFrame> Phone::wait_for(MessageType type, milliseconds limit) {
    auto frames = wait_for_count(type, 1, limit);
    if (!frames) return std::nullopt;
    return frames->front();
}

std::optional<std::vector<ReceivedFrame>> Phone::wait_for_count(MessageType type, size_t count, milliseconds limit) {
    const auto code = static_cast<uint8_t>(type);
    std::unique_lock lock(mutex_);
    size_t seen = 0;  // frames already counted: only new ones are looked at
    size_t found = 0;
    // The counters live outside the predicate, so each wake-up continues where the last one
    // stopped. After 3 frames have been looked at and 2 more arrive, only indices 3 and 4 are
    // checked.
    const bool done = changed_.wait_for(lock, limit, [&] {
        if (seen > received_.size()) seen = found = 0;  // cleared meanwhile
        for (; seen < received_.size(); ++seen) found += received_[seen].type == code ? 1 : 0;
        return found >= count;
    });
    if (!done) return std::nullopt;
    std::vector<ReceivedFrame> out;
    for (const auto& frame : received_) {
        if (frame.type == code) out.push_back(frame);
    }
    return out;
}

// The predicate runs with `mutex_` held, so it must work from its argument alone; calling
// `received()` or `state()` inside it would deadlock.
bool Phone::wait_until(const std::function<bool(const std::vector<ReceivedFrame>&)>& done, milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(received_); });
}

void Phone::clear_received() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

// --- sending -----------------------------------------------------------

Status Phone::write_frame_to(Link& target, uint8_t type, std::span<const uint8_t> payload) {
    std::lock_guard lock(target.write_mutex);
    if (target.closed) return Error("the receiver is gone");
    return session::write_frame(target.socket, type, payload);
}

// The lock covers this one call, so bytes that must not be separated by another thread's frame
// have to be passed together.
Status Phone::write(std::span<const uint8_t> bytes) {
    auto current = link();
    if (!current) return Error("no receiver connected");
    std::lock_guard lock(current->write_mutex);
    if (current->closed) return Error("the receiver is gone");
    return current->socket.send_all(bytes);
}

Status Phone::send_frame(uint8_t type, std::span<const uint8_t> payload) {
    auto current = link();
    if (!current) return Error("no receiver connected");
    return write_frame_to(*current, type, payload);
}

Status Phone::send_hello(const Hello& hello) { return send_frame(MessageType::hello, bytes_of(write_hello(hello))); }

Status Phone::send_capabilities() {
    return send_frame(MessageType::capabilities, bytes_of(write_capabilities(options_.capabilities)));
}

// `state()` copies and unlocks before the write starts, so a send that blocks doesn't hold up
// threads needing `mutex_`.
Status Phone::send_state() { return send_frame(MessageType::state, bytes_of(write_state(state()))); }

Status Phone::send_stream_format() {
    auto st = send_frame(MessageType::stream_format, bytes_of(write_stream_format(stream_format_of(state()))));
    if (st) {
        // Noted only after a successful send; `on_configure` uses it to decide whether a changed
        // format needs announcing.
        if (auto current = link()) current->format_sent = true;
    }
    return st;
}

Status Phone::send_audio_format(const AudioFormat& format) {
    return send_frame(MessageType::audio_format, bytes_of(write_audio_format(format)));
}

Status Phone::send_error(const ErrorMsg& error) {
    return send_frame(MessageType::error, bytes_of(write_error_msg(error)));
}

Status Phone::send_video(bool keyframe, uint64_t pts_us, std::span<const uint8_t> data) {
    return send_frame(MessageType::video, session::encode_video(keyframe, pts_us, data));
}

Status Phone::send_audio(uint64_t pts_us, std::span<const uint8_t> samples) {
    return send_frame(MessageType::audio, session::encode_audio(pts_us, samples));
}

Status Phone::start_video() {
    auto current = link();
    if (!current) return Error("no receiver connected");
    VideoSourceOptions video;
    const State now = state();
    video.codec = now.codec;
    video.width = now.width;
    video.height = now.height;
    video.fps = now.fps;
    video.pattern = options_.pattern;
    video.keyframe_interval = options_.keyframe_interval;
    // Converts to thousands, so 6,000,000 becomes 6000. The cap is applied in 64 bits before the
    // narrowing cast, because a Configure can set the bitrate to a value that wouldn't fit in 32
    // bits.
    video.bitrate_kbps = static_cast<uint32_t>(std::min<uint64_t>(now.bitrate / 1000, 100'000));
    video.live = true;
    // Video and sound are both given the link's start time as their origin, so their timestamps
    // share one clock.
    return streams_->start_video(video, current->since);
}

void Phone::stop_video() { streams_->stop_video(); }

Status Phone::start_audio() {
    auto current = link();
    if (!current) return Error("no receiver connected");
    return streams_->start_audio(current->since);
}

void Phone::stop_audio() { streams_->stop_audio(); }

State Phone::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Phone::set_state(const State& state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

// --- misbehaving -------------------------------------------------------

void Phone::set_answer_pings(bool on) { answer_pings_.store(on); }
void Phone::set_follow_configure(bool on) { follow_configure_.store(on); }

// A read already under way isn't interrupted, so up to one more chunk of 64 KiB may still be taken
// in and handled after reading is turned off.
void Phone::set_reading(bool on) {
    {
        std::lock_guard lock(mutex_);
        reading_ = on;
    }
    changed_.notify_all();
}

// The flags are cleared before the streams stop, so a Configure handled from then on can't start
// them again.
void Phone::freeze() {
    answer_pings_.store(false);
    follow_configure_.store(false);
    streams_->stop_video();
    streams_->stop_audio();
}

// The fixed seed yields the same bytes in each run, so a failure they cause can be repeated. The
// timestamp comes from the link's clock and is 0 without a link.
Status Phone::send_garbage_video(size_t bytes, bool keyframe) {
    std::vector<uint8_t> data(bytes);
    std::mt19937 random(12345);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    auto current = link();
    return send_video(keyframe, current ? current->elapsed_us() : 0, data);
}

// Writes the layout that `run_link` parses: 258 goes out as 00 00 01 02 after the type. The length
// isn't compared with `kMaxPayload`, so oversized announcements can be sent too.
Status Phone::send_header(uint8_t type, uint32_t length) {
    const uint8_t header[session::kFrameHeaderSize] = {type, static_cast<uint8_t>(length >> 24),
                                                       static_cast<uint8_t>(length >> 16),
                                                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    return write(header);
}

Status Phone::send_bytes(std::span<const uint8_t> bytes) { return write(bytes); }

// `sent` is limited to `length`: with a length of 100 and 250 to send, 100 bytes go out and the
// frame is complete. Smaller values leave it cut off.
Status Phone::close_mid_frame(uint8_t type, uint32_t length, uint32_t sent) {
    if (auto st = send_header(type, length); !st) return st;
    if (auto st = write(std::vector<uint8_t>(std::min(sent, length), 0x5A)); !st) return st;
    disconnect();
    return {};
}

// Asks the serving thread to close and waits up to 10 seconds for it. It must not be called on the
// serving thread, which would then be waiting for itself.
void Phone::close_link(bool with_reset) {
    auto current = link();
    if (!current) return;
    if (with_reset) {
        // Set before the shutdown, so the serving thread finds it when it wakes up and chooses how
        // to close.
        current->reset.store(true);
        // Wakes the serving thread without telling the receiver anything;
        // its close then resets the connection.
        current->shutdown(SHUT_RD);
    } else {
        current->shutdown(SHUT_RDWR);
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    // Compares with the old link rather than null, because the next receiver may already have been
    // taken on by the time this thread wakes.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return link_ != current; });
}

void Phone::disconnect() { close_link(false); }
void Phone::reset() { close_link(true); }

}  // namespace vantorel::fake_phone
