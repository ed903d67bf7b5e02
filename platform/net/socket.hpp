// Owning TCP socket handle and a listening socket, over POSIX sockets.
// Every send uses MSG_NOSIGNAL, so a closed peer is an error, not SIGPIPE.
#pragma once

#include "core/result.hpp"
#include "platform/net/address.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel::net {

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) noexcept : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : send_limit_(other.send_limit_), fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Connects with a time limit. The error's text is the bare cause
    // ("connection timed out", "Connection refused (os error 111)").
    static Result<Socket> connect(const SocketAddress& to, std::chrono::milliseconds limit);

    int fd() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    void close() noexcept;

    // A second handle on the same connection (close-on-exec).
    Result<Socket> duplicate() const;
    Status set_nodelay(bool on);
    // 0 means no time-out.
    Status set_recv_timeout(std::chrono::milliseconds limit);
    // From now on send_all on this handle fails (timed_out) once no byte
    // could go for this long; a peer that reads slowly is not cut off. 0
    // means no time-out.
    void set_send_timeout(std::chrono::milliseconds limit) noexcept { send_limit_ = limit; }
    // Ends the connection in both directions; a blocked receive or send on
    // any handle of the connection then returns. Safe while another thread
    // is blocked in a call on this socket.
    Status shutdown_both() const;

    // One send call (retried on EINTR); gives the number of bytes sent.
    Result<size_t> send_some(std::span<const uint8_t> bytes);
    // Sends everything or fails (see set_send_timeout).
    Status send_all(std::span<const uint8_t> bytes);
    // One receive call (retried on EINTR); 0 is the end of the stream.
    Result<size_t> recv_some(std::span<uint8_t> into);

    Result<SocketAddress> peer_address() const;
    Result<SocketAddress> local_address() const;

private:
    Status send_all_within(std::span<const uint8_t> bytes);

    std::chrono::milliseconds send_limit_{0};
    int fd_ = -1;
};

class Listener {
public:
    // Binds and listens; port 0 picks a free port.
    static Result<Listener> bind(const SocketAddress& at, int backlog = 16);

    // Waits for one connection; a limit of zero or less waits forever.
    Result<Socket> accept(std::chrono::milliseconds limit = std::chrono::milliseconds{-1});
    const SocketAddress& address() const noexcept { return address_; }
    int fd() const noexcept { return socket_.fd(); }
    void close() noexcept { socket_.close(); }

private:
    Socket socket_;
    SocketAddress address_;
};

}  // namespace vantorel::net
