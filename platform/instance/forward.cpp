/*
 * Carries a one-line request from a second program start to the running one over a Unix stream
 * socket. The running side binds the socket in start() and hands it to a thread, which polls it
 * together with an eventfd and serves one connection at a time. A connection must come from the
 * same user and send exactly "show\n" to trigger the callback. The destructor signals the eventfd,
 * joins the thread and only then removes the socket file. The asking side connects, sends and
 * returns without waiting for a reply.
 */
#include "platform/instance/forward.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "platform/paths/folders.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

namespace vantorel::instance {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const log::ModuleLogger logger{"vantorel_platform::instance"};

// A request is one short line; a peer that sends nothing for this long is
// dropped so it cannot hold up the next one.
constexpr auto kReadLimit = std::chrono::milliseconds(500);
constexpr size_t kMaxRequest = 64;

Result<sockaddr_un> unix_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The >= keeps room for the terminator: with Linux's 108-byte sun_path, the longest path
    // accepted is 107 bytes.
    if (text.size() >= sizeof address.sun_path) return Error("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

void set_timeout(int fd, int option, std::chrono::milliseconds limit) {
    // A zero timeval would mean no time-out at all, so the limit is at least 1 ms. A limit of 1500
    // ms becomes 1 s and 500000 us.
    const auto ms = std::max<std::chrono::milliseconds::rep>(limit.count(), 1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

Result<fs::path> socket_path() {
    auto dir = paths::private_temp_dir();
    if (!dir) return std::move(dir).error().context("finding the runtime folder for the instance socket");
    return *dir / "vantorel-app.sock";
}

Listener::Listener(Token, UniqueFd fd, UniqueFd wake, fs::path path, std::function<void()> bring_forward)
    : fd_(std::move(fd)), wake_(std::move(wake)), path_(std::move(path)), bring_forward_(std::move(bring_forward)) {}

Result<std::unique_ptr<Listener>> Listener::start(const fs::path& path, std::function<void()> bring_forward) {
    const std::string where = "listening on " + path.string();
    auto address = unix_address(path);
    if (!address) return std::move(address).error().context(where);

    // A socket file outlives a killed instance; we hold the lock, so it is
    // not anyone's now. Anything else in its place is left alone.
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link here counts as something in the way, even if
    // it points to a socket.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return Error("something other than a socket is in the way").context(where);
        if (::unlink(path.c_str()) != 0) return Error::from_last_errno().context("removing the old socket").context(where);
    }

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Error::from_last_errno().context(where);
    // A successful bind creates the socket file, so the failure paths after this one unlink it.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
        return Error::from_last_errno().context(where);
    }
    if (::listen(fd.get(), 8) != 0) {
        // Saved first, because unlink may change errno.
        const Error error = Error::from_last_errno();
        ::unlink(path.c_str());
        return Error(error).context(where);
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.valid()) {
        const Error error = Error::from_last_errno();
        ::unlink(path.c_str());
        return Error(error).context(where);
    }
    auto listener = std::make_unique<Listener>(Token{}, std::move(fd), std::move(wake), path, std::move(bring_forward));
    // The thread keeps a raw pointer to the listener, which therefore lives on the heap at a fixed
    // address and joins the thread before its members go.
    listener->thread_ = threads::start([self = listener.get()] { self->run(); });
    return listener;
}

// Must not run on the listener's own thread, for instance from within bring_forward, because a
// thread cannot join itself.
Listener::~Listener() {
    const uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) {
        // Only a full counter fails here, and then the thread is woken anyway.
    }
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
}

// An exception leaving a thread's function would end the process, so it is logged here and only
// the listening stops.
void Listener::run() noexcept {
    try {
        for (;;) {
            pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                logger()->warn("bring-forward requests no longer heard: {}", Error::from_last_errno().message());
                return;
            }
            // Checked before the socket, so shutdown wins over a waiting connection. The eventfd
            // is not read, so the signal stays set.
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            UniqueFd connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.valid()) continue;  // the peer gave up already, or out of descriptors for now
            serve(connection.get());
        }
    } catch (const std::exception& e) {
        logger()->error("bring-forward listener ended: {}", text::escape_control(e.what()));
    } catch (...) {
        logger()->error("bring-forward listener ended");
    }
}

void Listener::serve(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so the peer cannot simply claim another user in its
    // request.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return;
    if (peer.uid != ::geteuid()) {
        logger()->warn("refused a bring-forward request from user {} (process {})", peer.uid, peer.pid);
        return;
    }
    set_timeout(connection, SO_RCVTIMEO, kReadLimit);
    std::string request;
    const auto deadline = Clock::now() + kReadLimit;
    char buf[kMaxRequest];
    // A stream may deliver the line in pieces, such as "sh" and then "ow\n", so reading goes on
    // until a newline, a full buffer or the deadline.
    while (request.find('\n') == std::string::npos && request.size() < kMaxRequest && Clock::now() < deadline) {
        // Each read is limited to the room left: after 5 bytes, at most 59 more. The loop
        // condition keeps this above zero.
        const ssize_t n = ::recv(connection, buf, sizeof buf - request.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // The peer has closed, the receive timed out or it failed; what has arrived so far is
        // still judged below.
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
    }
    if (request == "show\n") {
        logger()->info("another start asked for the window");
        // Runs on the listener thread, so further requests wait until it returns, and an exception
        // from it ends the loop in run().
        if (bring_forward_) bring_forward_();
    } else {
        logger()->debug("ignored a bring-forward request \"{}\"", text::escape_control(request));
    }
}

Status ask_forward(const fs::path& path, std::chrono::milliseconds limit) {
    const std::string where = "asking the running instance to come forward";
    auto address = unix_address(path);
    if (!address) return std::move(address).error().context(where);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Error::from_last_errno().context(where);
    // A Unix connect waits while the listener's queue is full, and a send
    // while its buffer is; both give up after the send time-out.
    set_timeout(fd.get(), SO_SNDTIMEO, limit);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
        return Error::from_last_errno().context(where);
    }
    constexpr std::string_view request = "show\n";
    // Without MSG_NOSIGNAL, a listener that has closed the connection would end this process with
    // SIGPIPE. Success means only that the request was queued, not that the window came forward.
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return Error::from_last_errno().context(where);
    }
    return {};
}

}  // namespace vantorel::instance
