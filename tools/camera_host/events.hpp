// Pumps the events of a media source or stream as the camera service does:
// one BeginGetEvent at a time, each event kept until someone waits for it,
// the next BeginGetEvent issued from the callback. The pump ends when the
// generator's queue is shut down.
#pragma once

#include "core/result.hpp"
#include "platform/com/object.hpp"
#include "platform/mf/events.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace vantorel::camera_host {

class EventPump final : public com::Object<IMFAsyncCallback> {
public:
    EventPump() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
    HRESULT GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) noexcept override;
    HRESULT Invoke(IMFAsyncResult* pAsyncResult) noexcept override;

    // Subscribes to the generator's events.
    HRESULT start(IMFMediaEventGenerator* generator);

    // Takes the first event kept (or arriving within `limit`) for which
    // `match` is true; an error when none comes or the pump has ended.
    Result<com::ComPtr<IMFMediaEvent>> wait(const std::function<bool(IMFMediaEvent*)>& match,
                                            std::chrono::milliseconds limit);
    Result<com::ComPtr<IMFMediaEvent>> wait_type(MediaEventType type, std::chrono::milliseconds limit);

    // Waits until the generator has stopped serving events (after Shutdown).
    bool wait_ended(std::chrono::milliseconds limit);

    // Every event type received, in order.
    std::vector<MediaEventType> history();
    // Drops the events nobody took.
    void clear();

private:
    ~EventPump() override = default;

    std::mutex mutex_;
    std::condition_variable changed_;
    com::ComPtr<IMFMediaEventGenerator> generator_;  // until the pump ends
    std::deque<com::ComPtr<IMFMediaEvent>> events_;
    std::vector<MediaEventType> history_;
    HRESULT ended_ = S_OK;  // the failure that ended the pump
    bool running_ = false;
};

// The type of an event, or MEUnknown.
MediaEventType event_type(IMFMediaEvent* event);

}  // namespace vantorel::camera_host
