/*
 * Gives the window a live session over a local socket pair and keeps the other end for the test to
 * read. The constructor fills the engine's slot, configures() drains what was sent, and the
 * destructor empties the slot. Both of the latter first wait for the senders to end.
 */
#include "tests/support/ui/phone_link.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

namespace vantorel::testing {

using namespace std::chrono_literals;

PhoneLink::PhoneLink(const Engine& engine) : slot_(engine.session) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    net::Socket phone_end(fds[0]);
    // A read that finds nothing waiting ends quickly: the test then has
    // every Configure that was sent.
    if (!phone_end.set_recv_timeout(150ms)) throw std::runtime_error("could not set the read time-out");
    phone_ = std::make_unique<session::FrameReader>(std::move(phone_end));
    session_ = std::make_shared<Session>(net::Socket(fds[1]), std::nullopt);
    slot_->put(session_);
}

PhoneLink::~PhoneLink() {
    (void)session::wait_senders_ended(Session::Clock::now() + 30s);
    slot_->clear();
}

std::vector<std::string> PhoneLink::configures() {
    EXPECT_TRUE(session::wait_senders_ended(Session::Clock::now() + 30s)) << "a sender did not end";
    std::vector<std::string> out;
    // The loop ends when read_frame gives an error, as the read time-out does. Frames of other
    // types are taken and dropped.
    while (auto frame = session::read_frame(*phone_)) {
        if (frame->type == static_cast<uint8_t>(MessageType::configure))
            out.emplace_back(frame->payload.begin(), frame->payload.end());
    }
    return out;
}

}  // namespace vantorel::testing
