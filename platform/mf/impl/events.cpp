/*
 * Builds media events and a first-in, first-out queue that hands them to one subscriber at a time.
 * Events enter through QueueEvent, directly or from the two parameter forms, which first build one
 * with MFCreateMediaEvent. They leave either through GetEvent, which may block, or through
 * BeginGetEvent, whose callback runs on the work queue and fetches the event with EndGetEvent. One
 * mutex guards the queue, the pending request and the shutdown flag. Shutdown is final: it drops
 * the queued events and wakes or notifies whoever is waiting.
 */
#include "platform/com/object.hpp"
#include "platform/mf/events.hpp"
#include "platform/mf/impl/attribute_store.hpp"
#include "platform/mf/impl/work_queue.hpp"
#include "platform/mf/mferror.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using vantorel::com::ComPtr;
using vantorel::com::entry;

class MediaEvent final : public vantorel::com::Object<vantorel::mf::impl::AttributesImpl<IMFMediaEvent>> {
public:
    MediaEvent(MediaEventType type, const GUID& extended, HRESULT status)
        : type_(type), extended_(extended), status_(status) {
        // value_ must be valid before init runs, because the destructor clears it even when init
        // was given no value or its copy failed.
        PropVariantInit(&value_);
    }

    HRESULT init(const PROPVARIANT* value) { return value ? PropVariantCopy(&value_, value) : S_OK; }

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv,
                                          {entry<IMFMediaEvent>(this), entry<IMFAttributes>(this),
                                           entry<IUnknown, IMFMediaEvent>(this)});
    }

    HRESULT GetType(MediaEventType* pmet) noexcept override {
        if (!pmet) return E_POINTER;
        *pmet = type_;
        return S_OK;
    }
    HRESULT GetExtendedType(GUID* pguidExtendedType) noexcept override {
        if (!pguidExtendedType) return E_POINTER;
        *pguidExtendedType = extended_;
        return S_OK;
    }
    HRESULT GetStatus(HRESULT* phrStatus) noexcept override {
        if (!phrStatus) return E_POINTER;
        *phrStatus = status_;
        return S_OK;
    }
    HRESULT GetValue(PROPVARIANT* pvValue) noexcept override {
        if (!pvValue) return E_POINTER;
        // Gives the caller a copy of its own, to be released with PropVariantClear; a VT_UNKNOWN
        // value gains a reference.
        return PropVariantCopy(pvValue, &value_);
    }

private:
    ~MediaEvent() override { PropVariantClear(&value_); }

    // The type, extended type and status are fixed at construction, so their getters read them
    // without a lock.
    const MediaEventType type_;
    const GUID extended_;
    const HRESULT status_;
    PROPVARIANT value_;
};

// The result handed to a BeginGetEvent callback; its object is the event.
class AsyncResult final : public vantorel::com::Object<IMFAsyncResult> {
public:
    AsyncResult(IMFAsyncCallback* callback, IUnknown* state) : callback_(callback), state_(state) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv, {entry<IMFAsyncResult>(this), entry<IUnknown, IMFAsyncResult>(this)});
    }

    HRESULT GetState(IUnknown** ppunkState) noexcept override {
        if (!ppunkState) return E_POINTER;
        *ppunkState = nullptr;
        // Having no state is an error here: the caller gets E_POINTER and a null output, the same
        // code as for a null argument.
        if (!state_) return E_POINTER;
        return state_.CopyTo(ppunkState);
    }
    HRESULT GetStatus() noexcept override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    HRESULT SetStatus(HRESULT hrStatus) noexcept override {
        std::lock_guard lock(mutex_);
        status_ = hrStatus;
        return S_OK;
    }
    HRESULT GetObject(IUnknown** ppObject) noexcept override {
        if (!ppObject) return E_POINTER;
        std::lock_guard lock(mutex_);
        *ppObject = nullptr;
        if (!object_) return E_POINTER;
        return object_.CopyTo(ppObject);
    }
    IUnknown* GetStateNoAddRef() noexcept override { return state_.Get(); }

    void set_object(IUnknown* object) {
        std::lock_guard lock(mutex_);
        object_ = object;
    }
    void invoke() { callback_->Invoke(this); }

private:
    const ComPtr<IMFAsyncCallback> callback_;
    const ComPtr<IUnknown> state_;
    std::mutex mutex_;
    HRESULT status_ = S_OK;
    ComPtr<IUnknown> object_;
};

class EventQueue final : public vantorel::com::Object<IMFMediaEventQueue> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv,
                                          {entry<IMFMediaEventQueue>(this), entry<IUnknown, IMFMediaEventQueue>(this)});
    }

    HRESULT GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) noexcept override {
        if (!ppEvent) return E_POINTER;
        *ppEvent = nullptr;
        std::unique_lock lock(mutex_);
        if (shut_down_) return MF_E_SHUTDOWN;
        // A blocked GetEvent and a pending BeginGetEvent exclude each other, so an arriving event
        // has one possible taker.
        if (pending_ || waiting_) return MF_E_MULTIPLE_SUBSCRIBERS;
        if (events_.empty()) {
            if (dwFlags & MF_EVENT_FLAG_NO_WAIT) return MF_E_NO_EVENTS_AVAILABLE;
            waiting_ = true;
            // The wait releases mutex_, letting QueueEvent and Shutdown in. The predicate is
            // tested again after each wake-up, so a spurious one goes back to sleep. Shutdown must
            // be tested before the queue is read, since it also empties the queue.
            arrived_.wait(lock, [&] { return shut_down_ || !events_.empty(); });
            waiting_ = false;
            if (shut_down_) return MF_E_SHUTDOWN;
        }
        *ppEvent = events_.front().Detach();
        events_.pop_front();
        return S_OK;
    }

    HRESULT BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) noexcept override {
        if (!pCallback) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (shut_down_) return MF_E_SHUTDOWN;
        if (pending_ || waiting_) return MF_E_MULTIPLE_SUBSCRIBERS;
        pending_ = vantorel::com::make<AsyncResult>(pCallback, punkState);
        if (!pending_) return E_OUTOFMEMORY;
        // An event may be queued already; without this call the request would wait for the next
        // QueueEvent.
        return dispatch_locked();
    }

    HRESULT EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) noexcept override {
        if (!pResult || !ppEvent) return E_POINTER;
        *ppEvent = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Shutdown overrides a result that already carries an event: the callback then gets
            // MF_E_SHUTDOWN and no event.
            if (shut_down_) return MF_E_SHUTDOWN;
        }
        HRESULT hr = pResult->GetStatus();
        if (FAILED(hr)) return hr;
        ComPtr<IUnknown> object;
        hr = pResult->GetObject(object.GetAddressOf());
        if (FAILED(hr)) return hr;
        return object->QueryInterface(IID_IMFMediaEvent, reinterpret_cast<void**>(ppEvent));
    }

    HRESULT QueueEvent(IMFMediaEvent* pEvent) noexcept override {
        if (!pEvent) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (shut_down_) return MF_E_SHUTDOWN;
        try {
            events_.emplace_back(pEvent);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // Wakes a blocked GetEvent. In that case pending_ is empty, so dispatch_locked leaves the
        // event in the queue for it.
        arrived_.notify_all();
        return dispatch_locked();
    }

    HRESULT QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                               const PROPVARIANT* pvValue) noexcept override {
        ComPtr<IMFMediaEvent> event;
        HRESULT hr = MFCreateMediaEvent(met, guidExtendedType, hrStatus, pvValue, event.GetAddressOf());
        if (FAILED(hr)) return hr;
        return QueueEvent(event.Get());
    }

    HRESULT QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                               IUnknown* pUnk) noexcept override {
        PROPVARIANT value;
        PropVariantInit(&value);
        // A null pUnk leaves the value VT_EMPTY, and the event is still queued. The value is not
        // cleared on return, since it only borrows pUnk.
        if (pUnk) {
            value.vt = VT_UNKNOWN;
            value.punkVal = pUnk;  // the event takes its own reference
        }
        return QueueEventParamVar(met, guidExtendedType, hrStatus, &value);
    }

    HRESULT Shutdown() noexcept override {
        std::lock_guard lock(mutex_);
        if (shut_down_) return S_OK;
        shut_down_ = true;
        events_.clear();
        arrived_.notify_all();
        // The request ends with a callback instead of silence. The status is set before posting,
        // so the callback finds MF_E_SHUTDOWN in the result.
        if (pending_) {
            ComPtr<AsyncResult> result = std::move(pending_);
            result->SetStatus(MF_E_SHUTDOWN);
            post(std::move(result));
        }
        return S_OK;
    }

private:
    // The callback runs on the work queue's thread and not under the caller's hold on mutex_, so
    // it may call EndGetEvent or BeginGetEvent without deadlock. The captured reference keeps the
    // result alive until then.
    static void post(ComPtr<AsyncResult> result) {
        vantorel::mf::impl::post_work([result] { result->invoke(); });
    }

    // Hands the oldest event to a waiting subscriber's callback.
    HRESULT dispatch_locked() {
        // Needs mutex_ held. One request gets one event: with A and B queued, a BeginGetEvent
        // takes A, and B stays until the next request.
        if (!pending_ || events_.empty()) return S_OK;
        // Emptying pending_ frees the slot, so the callback can subscribe again.
        ComPtr<AsyncResult> result = std::move(pending_);
        result->set_object(events_.front().Get());
        events_.pop_front();
        post(std::move(result));
        return S_OK;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<ComPtr<IMFMediaEvent>> events_;
    ComPtr<AsyncResult> pending_;  // a BeginGetEvent not served yet
    bool waiting_ = false;         // a GetEvent blocked
    bool shut_down_ = false;
};

}  // namespace

HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT* pvValue,
                           IMFMediaEvent** ppEvent) {
    if (!ppEvent) return E_POINTER;
    *ppEvent = nullptr;
    auto event = vantorel::com::make<MediaEvent>(met, guidExtendedType, hrStatus);
    if (!event) return E_OUTOFMEMORY;
    HRESULT hr = event->init(pvValue);
    if (FAILED(hr)) return hr;
    *ppEvent = event.Detach();
    return S_OK;
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue) {
    if (!ppMediaEventQueue) return E_POINTER;
    *ppMediaEventQueue = nullptr;
    auto queue = vantorel::com::make<EventQueue>();
    if (!queue) return E_OUTOFMEMORY;
    *ppMediaEventQueue = queue.Detach();
    return S_OK;
}
