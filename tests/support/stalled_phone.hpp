// A phone that stops reading. It serves receivers on 127.0.0.1 one after
// another: each gets the phone's Hello and a Ping of the given size, after
// which the phone reads nothing more (its receive buffer is small) until
// resume() is called for that connection. What it reads from then on is
// kept.
#pragma once

#include "platform/net/address.hpp"
#include "platform/net/socket.hpp"
#include "receiver/phone/wire.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel::testing {

class StalledPhone {
public:
    // A Ping as large as a frame may be.
    static constexpr size_t kLargestPing = 16 * 1024 * 1024;

    explicit StalledPhone(size_t ping_bytes = kLargestPing);
    ~StalledPhone();
    StalledPhone(const StalledPhone&) = delete;
    StalledPhone& operator=(const StalledPhone&) = delete;

    const net::SocketAddress& address() const { return address_; }

    // Connections accepted so far.
    size_t connections() const;
    // Waits until `count` connections were accepted and the last one's Ping
    // has been taken whole by the receiver.
    bool wait_stalled(size_t count, std::chrono::milliseconds limit);
    // The current connection reads again from now on.
    void resume();
    // Waits until the frames read since resume() satisfy the condition.
    bool wait_frames(const std::function<bool(const std::vector<session::Frame>&)>& condition,
                     std::chrono::milliseconds limit);

private:
    struct Connection;
    void accept_loop();
    void serve(const std::shared_ptr<Connection>& connection);

    size_t ping_bytes_;
    net::Listener listener_;
    net::SocketAddress address_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// Threads of this process now.
size_t thread_count();

}  // namespace vantorel::testing
