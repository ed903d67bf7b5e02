/*
 * Accepts receivers over loopback and gives each one its own thread, which sends Hello and Ping
 * and then sleeps until resume(). accept_loop adds connections, serve marks their progress, and
 * the test's waits watch both through mutex_ and changed_. The newest connection is the current
 * one: resume() and wait_frames() act on it. Ending works by setting stopping_, shutting the
 * sockets down and joining the threads.
 */
#include "tests/support/stalled_phone.hpp"

#include "receiver/phone/messages.hpp"
#include "tools/fake_phone/phone_messages.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <stdexcept>

namespace vantorel::testing {

using namespace std::chrono_literals;

// Shared by the list and its serving thread. mutex_ guards the flags and frames; the socket is
// written and read outside it, so a blocked write does not hold the lock.
struct StalledPhone::Connection {
    net::Socket socket;
    bool stalled = false;  // the Ping went whole
    bool resumed = false;
    std::vector<session::Frame> frames;  // read since resumed
};

StalledPhone::StalledPhone(size_t ping_bytes) : ping_bytes_(ping_bytes) {
    auto listener = net::Listener::bind(net::SocketAddress::v4_loopback(0));
    if (!listener) throw std::runtime_error(listener.error().message());
    listener_ = std::move(*listener);
    // Port 0 lets the system choose a free port, so the address must be read back from the
    // listener.
    address_ = listener_.address();
    // Accepted connections take this small buffer: the receiver's sends
    // fill it after a few kilobytes.
    const int small = 4096;
    ::setsockopt(listener_.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    acceptor_ = std::thread([this] { accept_loop(); });
}

StalledPhone::~StalledPhone() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& c : connections_) (void)c->socket.shutdown_both();
    }
    changed_.notify_all();
    // The acceptor is joined first because it adds to threads_; after that the list is fixed and
    // can be walked without the lock.
    acceptor_.join();
    for (auto& t : threads_) t.join();
}

void StalledPhone::accept_loop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        auto socket = listener_.accept(100ms);
        if (!socket) continue;
        auto connection = std::make_shared<Connection>();
        connection->socket = std::move(*socket);
        std::lock_guard lock(mutex_);
        // Checked again under the lock that adds the connection: one added after the destructor's
        // pass would miss the shutdown, and its thread could block the join.
        if (stopping_) return;
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] { serve(connection); });
        changed_.notify_all();
    }
}

void StalledPhone::serve(const std::shared_ptr<Connection>& connection) {
    net::Socket& socket = connection->socket;
    const std::string hello = fake_phone::write_hello(fake_phone::default_hello("Stalled Phone"));
    if (!session::write_frame(socket, MessageType::hello, session::bytes_of(hello))) return;
    const std::vector<uint8_t> ping(ping_bytes_, '7');
    if (!session::write_frame(socket, MessageType::ping, ping)) return;

    std::unique_lock lock(mutex_);
    connection->stalled = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ || connection->resumed; });
    if (stopping_) return;
    lock.unlock();

    // The destructor's shutdown ends the read.
    auto reader_socket = socket.duplicate();
    if (!reader_socket) return;
    session::FrameReader reader(std::move(*reader_socket));
    for (;;) {
        auto frame = session::read_frame(reader);
        if (!frame) return;
        std::lock_guard guard(mutex_);
        connection->frames.push_back(std::move(*frame));
        changed_.notify_all();
    }
}

size_t StalledPhone::connections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

bool StalledPhone::wait_stalled(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // count starts at 1: with 2, connections_[1] must be stalled, whatever became of the first.
    return changed_.wait_for(lock, limit, [&] { return connections_.size() >= count && connections_[count - 1]->stalled; });
}

void StalledPhone::resume() {
    {
        std::lock_guard lock(mutex_);
        if (!connections_.empty()) connections_.back()->resumed = true;
    }
    changed_.notify_all();
}

bool StalledPhone::wait_frames(const std::function<bool(const std::vector<session::Frame>&)>& condition,
                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition runs with mutex_ held, so it must not call this object's locking methods.
    return changed_.wait_for(lock, limit, [&] { return !connections_.empty() && condition(connections_.back()->frames); });
}

size_t thread_count() {
    size_t n = 0;
    // Linux keeps one folder per thread here, so the calling thread counts too.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace vantorel::testing
