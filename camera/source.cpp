#include "camera/source.hpp"

#include "camera/stream.hpp"
#include "platform/mf/allocator.hpp"
#include "platform/mf/mferror.hpp"
#include "platform/mf/startup.hpp"

namespace vantorel::wincam {
namespace {

using com::ComPtr;
using com::entry;

// Source events carry the system time at which they happened.
HRESULT queue_timed_event(IMFMediaEventQueue* queue, MediaEventType type) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I8;
    value.hVal.QuadPart = MFGetSystemTime();
    return queue->QueueEventParamVar(type, GUID_NULL, S_OK, &value);
}

}  // namespace

CameraSource::CameraSource(ComPtr<IMFAttributes> store, ComPtr<CameraStream> stream, ComPtr<IMFMediaEventQueue> queue,
                           ComPtr<IMFPresentationDescriptor> descriptor)
    : stream_(std::move(stream)), queue_(std::move(queue)), descriptor_(std::move(descriptor)) {
    set_attribute_store(std::move(store));
}

CameraSource::~CameraSource() = default;

HRESULT CameraSource::QueryInterface(REFIID riid, void** ppv) noexcept {
    return query(riid, ppv,
                 {entry<IMFMediaSourceEx>(this), entry<IMFMediaSource, IMFMediaSourceEx>(this),
                  entry<IMFMediaEventGenerator, IMFMediaSourceEx>(this), entry<IMFGetService>(this),
                  entry<IKsControl>(this), entry<IMFSampleAllocatorControl>(this),
                  entry<IMFAttributes, ForwardAttributes<IMFAttributes>>(this)});
}

ComPtr<IMFMediaEventQueue> CameraSource::queue() {
    std::lock_guard lock(mutex_);
    return queue_;
}

bool CameraSource::queue_and_descriptor(ComPtr<IMFMediaEventQueue>* queue,
                                        ComPtr<IMFPresentationDescriptor>* descriptor) {
    std::lock_guard lock(mutex_);
    *queue = queue_;
    *descriptor = descriptor_;
    return *queue && *descriptor;
}

// The event-generator methods take a reference to the queue under the lock
// and call it without the lock: a blocking GetEvent must not hold up Start
// or Shutdown.

HRESULT CameraSource::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) noexcept {
    auto q = queue();
    if (!q) return MF_E_SHUTDOWN;
    return q->GetEvent(dwFlags, ppEvent);
}

HRESULT CameraSource::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) noexcept {
    auto q = queue();
    if (!q) return MF_E_SHUTDOWN;
    return q->BeginGetEvent(pCallback, punkState);
}

HRESULT CameraSource::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) noexcept {
    auto q = queue();
    if (!q) return MF_E_SHUTDOWN;
    return q->EndGetEvent(pResult, ppEvent);
}

HRESULT CameraSource::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                 const PROPVARIANT* pvValue) noexcept {
    auto q = queue();
    if (!q) return MF_E_SHUTDOWN;
    return q->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

// A constant answer, also after Shutdown: no lock.
HRESULT CameraSource::GetCharacteristics(DWORD* pdwCharacteristics) noexcept {
    if (!pdwCharacteristics) return E_POINTER;
    *pdwCharacteristics = MFMEDIASOURCE_IS_LIVE;
    return S_OK;
}

HRESULT CameraSource::CreatePresentationDescriptor(IMFPresentationDescriptor** ppPresentationDescriptor) noexcept {
    if (!ppPresentationDescriptor) return E_POINTER;
    *ppPresentationDescriptor = nullptr;
    ComPtr<IMFPresentationDescriptor> own;
    {
        std::lock_guard lock(mutex_);
        own = descriptor_;
    }
    if (!own) return MF_E_SHUTDOWN;
    // A clone: Start and Stop change the selection of the source's own.
    return own->Clone(ppPresentationDescriptor);
}

// The arguments are checked before the lock: they are refused the same way
// before and after Shutdown.
HRESULT CameraSource::Start(IMFPresentationDescriptor* pPresentationDescriptor, const GUID* pguidTimeFormat,
                            const PROPVARIANT*) noexcept {
    if (!pPresentationDescriptor) return E_POINTER;
    if (pguidTimeFormat && *pguidTimeFormat != GUID_NULL) return E_INVALIDARG;
    ComPtr<IMFMediaEventQueue> q;
    ComPtr<IMFPresentationDescriptor> own;
    if (!queue_and_descriptor(&q, &own)) return MF_E_SHUTDOWN;

    // The stream's lock guards its state; the source's is not held from here
    // on, so the stream's lock is never taken inside it.
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> requested;
    HRESULT hr = pPresentationDescriptor->GetStreamDescriptorByIndex(0, &selected, requested.GetAddressOf());
    if (FAILED(hr)) return hr;
    if (!requested) return E_POINTER;

    const MF_STREAM_STATE state = stream_->state();
    if (selected && state == MF_STREAM_STATE_STOPPED) {
        hr = own->SelectStream(0);
        if (FAILED(hr)) return hr;
        hr = q->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, static_cast<IMFMediaStream2*>(stream_.Get()));
        if (FAILED(hr)) return hr;
        ComPtr<IMFMediaType> type;
        hr = stream::current_type(requested.Get(), &type);
        if (FAILED(hr)) return hr;
        hr = stream_->start(type.Get());
        if (FAILED(hr)) return hr;
    } else if (!selected && state != MF_STREAM_STATE_STOPPED) {
        hr = own->DeselectStream(0);
        if (FAILED(hr)) return hr;
        hr = stream_->stop();
        if (FAILED(hr)) return hr;
    }
    return queue_timed_event(q.Get(), MESourceStarted);
}

HRESULT CameraSource::Stop() noexcept {
    ComPtr<IMFMediaEventQueue> q;
    ComPtr<IMFPresentationDescriptor> own;
    if (!queue_and_descriptor(&q, &own)) return MF_E_SHUTDOWN;
    HRESULT hr = S_OK;
    if (stream_->state() != MF_STREAM_STATE_STOPPED) {
        hr = stream_->stop();
        if (FAILED(hr)) return hr;
    }
    hr = own->DeselectStream(0);
    if (FAILED(hr)) return hr;
    return queue_timed_event(q.Get(), MESourceStopped);
}

// The camera cannot pause; the answer is the same before and after Shutdown.
HRESULT CameraSource::Pause() noexcept { return MF_E_INVALID_STATE_TRANSITION; }

HRESULT CameraSource::Shutdown() noexcept {
    ComPtr<IMFMediaEventQueue> q;
    ComPtr<IMFPresentationDescriptor> own;
    {
        std::lock_guard lock(mutex_);
        if (!queue_) return MF_E_SHUTDOWN;
        q = std::move(queue_);
        own = std::move(descriptor_);
        q->Shutdown();  // its failure changes nothing here
    }
    // Only now the stream's lock: the source's is never held while it is taken.
    stream_->shutdown();
    return S_OK;
}

// The attribute store outlives Shutdown: no lock, no shutdown check.
HRESULT CameraSource::GetSourceAttributes(IMFAttributes** ppAttributes) noexcept {
    if (!ppAttributes) return E_POINTER;
    auto* attributes = static_cast<IMFAttributes*>(this);
    attributes->AddRef();
    *ppAttributes = attributes;
    return S_OK;
}

// The stream is the source's for its whole life and keeps answering its
// attributes after Shutdown: no lock, no shutdown check.
HRESULT CameraSource::GetStreamAttributes(DWORD dwStreamIdentifier, IMFAttributes** ppAttributes) noexcept {
    if (!ppAttributes) return E_POINTER;
    *ppAttributes = nullptr;
    if (dwStreamIdentifier != 0) return E_INVALIDARG;
    return stream_->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(ppAttributes));
}

// No Direct3D device is used; the manager is ignored, before and after
// Shutdown alike.
HRESULT CameraSource::SetD3DManager(IUnknown*) noexcept { return S_OK; }

// The source offers no services; the same answer every time.
HRESULT CameraSource::GetService(REFGUID, REFIID, LPVOID*) noexcept { return MF_E_UNSUPPORTED_SERVICE; }

// The camera has no controls; the same answer every time.
HRESULT CameraSource::KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}
HRESULT CameraSource::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}
HRESULT CameraSource::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

// Stores the allocator in the stream, under the stream's lock; the source's
// own state is not involved, and the call keeps answering after Shutdown.
HRESULT CameraSource::SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown* pAllocator) noexcept {
    if (dwOutputStreamID != 0) return E_INVALIDARG;
    if (!pAllocator) return E_POINTER;
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    const HRESULT hr =
        pAllocator->QueryInterface(IID_IMFVideoSampleAllocatorEx, reinterpret_cast<void**>(allocator.GetAddressOf()));
    if (FAILED(hr)) return hr;
    if (!allocator) return E_POINTER;
    stream_->set_allocator(std::move(allocator));
    return S_OK;
}

// A constant answer: no lock, and it keeps answering after Shutdown.
HRESULT CameraSource::GetAllocatorUsage(DWORD dwOutputStreamID, DWORD* pdwInputStreamID,
                                        MFSampleAllocatorUsage* peUsage) noexcept {
    if (!pdwInputStreamID || !peUsage) return E_POINTER;
    *pdwInputStreamID = dwOutputStreamID;
    *peUsage = MFSampleAllocatorUsage_UsesProvidedAllocator;
    return S_OK;
}

}  // namespace vantorel::wincam
