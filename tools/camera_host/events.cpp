/*
 * Turns a generator's callback-driven event queue into one that a thread can block on. start asks
 * for the first event; each Invoke collects one, stores it and asks for the next, until a call
 * fails and the pump lets the generator go. Waiting threads sleep on changed_ and look again after
 * each Invoke. mutex_ guards the generator, the kept events, the type history and the end state.
 */
#include "tools/camera_host/events.hpp"

#include "platform/com/hresult.hpp"
#include "platform/mf/mferror.hpp"

namespace vantorel::camera_host {

using com::ComPtr;

MediaEventType event_type(IMFMediaEvent* event) {
    MediaEventType type = MEUnknown;
    if (event) event->GetType(&type);
    return type;
}

HRESULT EventPump::QueryInterface(REFIID riid, void** ppv) noexcept {
    return com::query_table(riid, ppv, {com::entry<IMFAsyncCallback>(this), com::entry<IUnknown, IMFAsyncCallback>(this)});
}

HRESULT EventPump::GetParameters(DWORD*, DWORD*) noexcept { return E_NOTIMPL; }

HRESULT EventPump::start(IMFMediaEventGenerator* generator) {
    std::lock_guard lock(mutex_);
    generator_ = generator;
    running_ = true;
    ended_ = S_OK;
    // Called with the lock held, so a callback on another thread waits in Invoke until the state
    // here is settled.
    const HRESULT hr = generator_->BeginGetEvent(this, nullptr);
    if (FAILED(hr)) {
        running_ = false;
        ended_ = hr;
        generator_.Reset();
    }
    return hr;
}

HRESULT EventPump::Invoke(IMFAsyncResult* pAsyncResult) noexcept {
    ComPtr<IMFMediaEventGenerator> generator;
    {
        std::lock_guard lock(mutex_);
        // This extra reference keeps the generator alive through the calls below, which run
        // without the lock.
        generator = generator_;
    }
    if (!generator) return S_OK;
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = generator->EndGetEvent(pAsyncResult, event.GetAddressOf());
    if (SUCCEEDED(hr)) {
        std::lock_guard lock(mutex_);
        // history_ keeps the type even after wait or clear has removed the event itself.
        history_.push_back(event_type(event.Get()));
        events_.push_back(event);
    }
    // Asked for after the event is stored, so events keep their order of arrival.
    if (SUCCEEDED(hr)) hr = generator->BeginGetEvent(this, nullptr);
    if (FAILED(hr)) {
        // Shut down (or broken): the pump lets go of the generator, which
        // ends the reference cycle through the queue's pending callback.
        std::lock_guard lock(mutex_);
        running_ = false;
        ended_ = hr;
        generator_.Reset();
    }
    changed_.notify_all();
    // A failure is reported through ended_ and running_, not through this return value.
    return S_OK;
}

Result<ComPtr<IMFMediaEvent>> EventPump::wait(const std::function<bool(IMFMediaEvent*)>& match,
                                              std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Kept events are searched before running_ is tested, so one that came before the end can
        // still be taken. match runs under mutex_ and must not call back into the pump.
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (match(it->Get())) {
                ComPtr<IMFMediaEvent> found = std::move(*it);
                events_.erase(it);
                return found;
            }
        }
        if (!running_) return Error("the event queue has ended (" + com::hresult_text(ended_) + ")");
        // The deadline is fixed once, so wake-ups for events that don't match don't lengthen the
        // wait.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return Error("no such event within " + std::to_string(limit.count()) + " ms", ErrorKind::timed_out);
        }
    }
}

Result<ComPtr<IMFMediaEvent>> EventPump::wait_type(MediaEventType type, std::chrono::milliseconds limit) {
    return wait([type](IMFMediaEvent* event) { return event_type(event) == type; }, limit)
        .context("waiting for media event " + std::to_string(type));
}

bool EventPump::wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a pump that was not started counts as ended and
    // gives true at once.
    return changed_.wait_for(lock, limit, [&] { return !running_; });
}

std::vector<MediaEventType> EventPump::history() {
    std::lock_guard lock(mutex_);
    return history_;
}

void EventPump::clear() {
    // Declared outside the locked block so that the events are released after the mutex is free.
    std::deque<ComPtr<IMFMediaEvent>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(events_);
    }
}

}  // namespace vantorel::camera_host
