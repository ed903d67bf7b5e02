// The session's sender: one short-lived thread per session, started when a
// frame is queued and ended when the queue is empty.
#include "receiver/phone/session.hpp"

#include "core/log.hpp"
#include "core/thread.hpp"

#include <algorithm>
#include <thread>

namespace vantorel {
namespace {

const log::ModuleLogger logger{"vantorel_receiver::session"};

// Sender threads still running, in the whole process. An atomic with
// nothing to destroy, so a sender finishing during exit touches no
// destroyed object.
std::atomic<int> senders_running{0};

// Which fields a Configure sets, one bit each: two Configures of the same
// fields say the same thing, and only the newer one needs to go.
unsigned fields_of(const Configure& c) {
    const bool set[] = {c.camera.has_value(), c.width.has_value(),         c.height.has_value(),
                        c.fps.has_value(),    c.codec.has_value(),         c.bitrate.has_value(),
                        c.zoom.has_value(),   c.torch.has_value(),         c.stabilization.has_value(),
                        c.mirror.has_value(), c.audio.has_value()};
    unsigned fields = 0;
    for (const bool field : set) fields = (fields << 1) | (field ? 1u : 0u);
    return fields;
}

// One waiting frame: a Configure, or a keyframe request without one. False
// when it could not go.
bool send(Session& session, const std::optional<Configure>& configure) {
    if (!configure) return static_cast<bool>(session::request_keyframe(session));
    auto sent = session::send_configure(session, *configure);
    if (!sent) logger()->warn("could not send settings to the phone: {}", sent.error().chain().front());
    return static_cast<bool>(sent);
}

}  // namespace

bool Session::post(const std::shared_ptr<Session>& session, Pending pending) {
    bool start_sender = false;
    {
        std::lock_guard lock(session->outbox_mutex_);
        auto& queue = session->outbox_;
        if (pending.configure) {
            const unsigned fields = fields_of(*pending.configure);
            std::erase_if(queue, [&](const Pending& waiting) {
                return waiting.configure && fields_of(*waiting.configure) == fields;
            });
        } else if (std::any_of(queue.begin(), queue.end(), [](const Pending& waiting) { return !waiting.configure; })) {
            return true;  // a keyframe request already waits
        }
        if (queue.size() >= session::kMaxPendingSends) return false;
        queue.push_back(std::move(pending));
        start_sender = !std::exchange(session->sender_running_, true);
    }
    if (!start_sender) return true;

    senders_running.fetch_add(1);
    auto thread = threads::try_start(&Session::drain, session);
    if (thread) {
        thread->detach();
        return true;
    }
    senders_running.fetch_sub(1);
    logger()->warn("could not send to the phone: {}", thread.error().message());
    std::lock_guard lock(session->outbox_mutex_);
    session->outbox_.clear();
    session->sender_running_ = false;
    return false;
}

void Session::drain(std::shared_ptr<Session> session) {
    for (;;) {
        std::optional<Pending> next;
        {
            std::lock_guard lock(session->outbox_mutex_);
            if (session->outbox_.empty()) {
                session->sender_running_ = false;
                break;
            }
            next = std::move(session->outbox_.front());
            session->outbox_.pop_front();
        }
        if (!send(*session, next->configure)) {
            // The connection is broken or shut down: what waits would fail
            // the same way.
            std::lock_guard lock(session->outbox_mutex_);
            session->outbox_.clear();
        }
    }
    // Let go before counting out, so a waiter sees every reference released.
    session.reset();
    senders_running.fetch_sub(1);
}

namespace session {

bool post_configure(const std::shared_ptr<Session>& session, Configure configure) {
    return Session::post(session, Session::Pending{MessageType::configure, std::move(configure)});
}

bool post_keyframe_request(const std::shared_ptr<Session>& session) {
    return Session::post(session, Session::Pending{MessageType::request_keyframe, std::nullopt});
}

bool wait_senders_ended(Session::Clock::time_point deadline) {
    // Only tests wait here; a short poll keeps the counter free of any
    // object that would need destroying at exit.
    while (senders_running.load() != 0) {
        if (Session::Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace session
}  // namespace vantorel
