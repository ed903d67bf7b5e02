// A phone session without a phone, for frames of the application object:
// one end of a socket pair is the session in the engine's slot, whose
// stored messages the test writes; the other end reads what the window
// sends to the phone.
#pragma once

#include "receiver/engine/engine.hpp"
#include "receiver/phone/session.hpp"
#include "receiver/phone/wire.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vantorel::testing {

class PhoneLink {
public:
    // Puts the session into the engine's slot; it stays there while this
    // lives.
    explicit PhoneLink(const Engine& engine);
    ~PhoneLink();
    PhoneLink(const PhoneLink&) = delete;
    PhoneLink& operator=(const PhoneLink&) = delete;

    // Runs fn(SessionState&) under the session's lock (Hello,
    // Capabilities, State as if the phone had sent them).
    template <class Fn>
    void store(Fn&& fn) {
        session_->with_stored(std::forward<Fn>(fn));
    }
    Session& session() { return *session_; }

    // The payloads of the Configures the window sent since the last call,
    // once its senders have finished.
    std::vector<std::string> configures();

private:
    std::shared_ptr<CurrentSession> slot_;
    std::shared_ptr<Session> session_;
    std::unique_ptr<session::FrameReader> phone_;
};

}  // namespace vantorel::testing
