/*
 * Hands events from the browser's thread to readers under one mutex; push() and close() change the
 * state first and then wake the readers waiting in next().
 */
#include "platform/mdns/events.hpp"

namespace vantorel::mdns {

std::optional<Event> EventQueue::next(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [this] { return !events_.empty() || closed_; });
    if (events_.empty()) return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool EventQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void EventQueue::push(Event event) {
    {
        std::lock_guard lock(mutex_);
        // Drops the event instead of waiting for room, so a slow reader cannot stall the browser's
        // thread.
        if (closed_ || events_.size() >= kCapacity) return;
        events_.push_back(std::move(event));
    }
    ready_.notify_all();
}

void EventQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

}  // namespace vantorel::mdns
