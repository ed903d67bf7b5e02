/*
 * Wraps TCP sockets: Socket owns one descriptor and closes it on destruction, and Listener binds a
 * Socket and hands out accepted connections as new ones. System failures come back as Error values
 * built from errno. Waits and transfers that a signal interrupts are repeated, and timed waits
 * measure against a steady-clock deadline, so changes to the wall clock do not affect them.
 * Sockets are left in blocking mode for their users; connect and the limited send avoid blocking
 * only for their own work.
 */
#include "platform/net/socket.hpp"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace vantorel::net {
namespace {

constexpr size_t kMaxCall = INT_MAX;  // largest single send or receive

// Reads the flags first so that other status flags survive, and skips the second call when nothing
// would change.
Status set_blocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return Error::from_last_errno();
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags && fcntl(fd, F_SETFL, wanted) < 0) return Error::from_last_errno();
    return {};
}

// Clamps at 0 because poll takes a negative timeout as "wait for ever". Fractions are cut off, so
// 0.9 ms left counts as 0.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Socket::~Socket() { close(); }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The old descriptor must be closed before fd_ is overwritten, or it would leak. The
        // self-check keeps a self-move from closing the socket it should keep.
        close();
        send_limit_ = other.send_limit_;
        fd_ = other.release();
    }
    return *this;
}

// Hands ownership to the caller, who must now close the descriptor; this object becomes invalid
// and its destructor does nothing.
int Socket::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second close harmless; the number may by then belong to another open
    // file.
    fd_ = -1;
}

Result<Socket> Socket::connect(const SocketAddress& to, std::chrono::milliseconds limit) {
    // Opened non-blocking so that poll, not the kernel's own connect timeout, bounds the wait. On
    // the early returns below the destructor closes it.
    Socket sock(::socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!sock.valid()) return Error::from_last_errno();
    if (::connect(sock.fd(), to.data(), to.size()) != 0) {
        if (errno != EINPROGRESS) return Error::from_last_errno();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pollfd pfd{sock.fd(), POLLOUT, 0};
            // The remaining time is worked out afresh on each pass, so repeated signals cannot
            // stretch the limit.
            const int n = ::poll(&pfd, 1, remaining_ms(deadline));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Error::from_last_errno();
            if (n == 0) return Error("connection timed out", ErrorKind::timed_out);
            break;
        }
        // A socket also becomes writable when connecting failed, so poll's success proves nothing
        // yet. SO_ERROR holds the real outcome, for example ECONNREFUSED.
        int pending = 0;
        socklen_t len = sizeof pending;
        if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0) return Error::from_last_errno();
        if (pending != 0) return Error::from_errno(pending);
    }
    // send_some and recv_some have no waiting of their own and rely on a blocking descriptor.
    if (auto st = set_blocking(sock.fd(), true); !st) return std::move(st).error();
    return sock;
}

// The copy has its own descriptor, closed separately, but shares the connection and its status
// flags such as O_NONBLOCK. send_limit_ is not passed on.
Result<Socket> Socket::duplicate() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Error::from_last_errno();
    return Socket(fd);
}

Status Socket::set_nodelay(bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) return Error::from_last_errno();
    return {};
}

// Splits the limit into seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000. Zero
// means no timeout. When it expires, recv_some returns the EAGAIN error.
Status Socket::set_recv_timeout(std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return Error::from_last_errno();
    return {};
}

// Acts on the connection rather than the descriptor, so duplicates are shut down too, and fd_
// stays open until close.
Status Socket::shutdown_both() const {
    if (::shutdown(fd_, SHUT_RDWR) != 0) return Error::from_last_errno();
    return {};
}

// May send less than asked; send_all loops for the rest. MSG_NOSIGNAL turns a closed connection
// into an EPIPE error instead of a SIGPIPE that could end the process.
Result<size_t> Socket::send_some(std::span<const uint8_t> bytes) {
    const size_t want = bytes.size() < kMaxCall ? bytes.size() : kMaxCall;
    for (;;) {
        const ssize_t n = ::send(fd_, bytes.data(), want, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return Error::from_last_errno();
    }
}

Status Socket::send_all(std::span<const uint8_t> bytes) {
    // Without a positive limit the blocking loop below may wait as long as the peer does not read.
    if (send_limit_.count() > 0) return send_all_within(bytes);
    while (!bytes.empty()) {
        auto sent = send_some(bytes);
        if (!sent) return std::move(sent).error();
        // No progress on a non-empty buffer would otherwise loop for ever.
        if (*sent == 0) return Error("failed to write whole buffer", ErrorKind::write_zero);
        bytes = bytes.subspan(*sent);
    }
    return {};
}

// Non-blocking sends with a wait for room between them, so the limit counts
// from the last byte that went (SO_SNDTIMEO counts waits within one call,
// progress or not, and would cut off a phone that reads slowly). The socket
// stays blocking for the other handles on it; a shutdown wakes the wait.
Status Socket::send_all_within(std::span<const uint8_t> bytes) {
    auto last_progress = std::chrono::steady_clock::now();
    while (!bytes.empty()) {
        const size_t want = bytes.size() < kMaxCall ? bytes.size() : kMaxCall;
        const ssize_t n = ::send(fd_, bytes.data(), want, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<size_t>(n));
            // Progress restarts the limit: with 5 s, a peer that takes some bytes every 4 s never
            // times out, however long the whole buffer needs.
            last_progress = std::chrono::steady_clock::now();
            continue;
        }
        if (n == 0) return Error("failed to write whole buffer", ErrorKind::write_zero);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::from_last_errno();
        // Reached only when the send buffer is full. An expired wait leads to one more send before
        // the time is checked, so room that appeared at the last moment is still used.
        const int left = remaining_ms(last_progress + send_limit_);
        if (left == 0) return Error::from_errno(ETIMEDOUT);
        pollfd room{fd_, POLLOUT, 0};
        // The events poll reports are not examined: after room, hang-up, timeout or a signal, the
        // next send shows what happened.
        if (::poll(&room, 1, left) < 0 && errno != EINTR) return Error::from_last_errno();
    }
    return {};
}

Result<size_t> Socket::recv_some(std::span<uint8_t> into) {
    const size_t want = into.size() < kMaxCall ? into.size() : kMaxCall;
    for (;;) {
        const ssize_t n = ::recv(fd_, into.data(), want, 0);
        if (n >= 0) return static_cast<size_t>(n);
        // A socket shut down on this side reads as end of stream, the same 0 that recv gives when
        // the peer has closed. An empty `into` can also yield 0.
        if (errno == ESHUTDOWN) return size_t{0};
        if (errno != EINTR) return Error::from_last_errno();
    }
}

Result<SocketAddress> Socket::peer_address() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Error::from_last_errno();
    auto addr = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    if (!addr) return Error("peer address is not IPv4 or IPv6");
    return *addr;
}

Result<SocketAddress> Socket::local_address() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Error::from_last_errno();
    auto addr = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    if (!addr) return Error("local address is not IPv4 or IPv6");
    return *addr;
}

Result<Listener> Listener::bind(const SocketAddress& at, int backlog) {
    Listener out;
    out.socket_ = Socket(::socket(at.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!out.socket_.valid()) return Error::from_last_errno();
    // Both options must be set before bind to affect it. SO_REUSEADDR lets a restarted program
    // take its port again while old connections linger in TIME_WAIT; a failure to set it is
    // ignored.
    const int one = 1;
    ::setsockopt(out.socket_.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Keeps an IPv6 listener from taking IPv4 connections as well, so a separate IPv4 listener can
    // hold the same port.
    if (at.is_v6()) ::setsockopt(out.socket_.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(out.socket_.fd(), at.data(), at.size()) != 0) return Error::from_last_errno().context("binding " + at.to_string());
    if (::listen(out.socket_.fd(), backlog) != 0) return Error::from_last_errno();
    // Asks the system for the bound address because port 0 lets it choose one; address_ then holds
    // the actual port.
    auto local = out.socket_.local_address();
    if (!local) return std::move(local).error();
    out.address_ = *local;
    return out;
}

Result<Socket> Listener::accept(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd pfd{socket_.fd(), POLLIN, 0};
        // A limit of zero or less waits without end, unlike in connect, where it leaves no time to
        // wait.
        const int n = ::poll(&pfd, 1, limit.count() <= 0 ? -1 : remaining_ms(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::from_last_errno();
        if (n == 0) return Error("timed out waiting for a connection", ErrorKind::timed_out);
        const int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        // ECONNABORTED means that the client left before it was accepted. That concerns one
        // connection only, so waiting goes on under the same deadline.
        if (errno != EINTR && errno != ECONNABORTED) return Error::from_last_errno();
    }
}

}  // namespace vantorel::net
