#include "camera/stream.hpp"

#include "platform/mf/guids.hpp"
#include "platform/mf/mferror.hpp"
#include "platform/mf/sample.hpp"
#include "platform/mf/startup.hpp"

#include <cstdlib>
#include <cstring>

namespace vantorel::wincam {

using com::ComPtr;
using com::entry;

HRESULT stream::current_type(IMFStreamDescriptor* descriptor, ComPtr<IMFMediaType>* out) noexcept {
    ComPtr<IMFMediaTypeHandler> handler;
    HRESULT hr = descriptor->GetMediaTypeHandler(handler.GetAddressOf());
    if (FAILED(hr)) return hr;
    if (!handler) return E_POINTER;
    ComPtr<IMFMediaType> type;
    hr = handler->GetCurrentMediaType(type.GetAddressOf());
    if (FAILED(hr)) return hr;
    if (!type) return E_POINTER;
    *out = std::move(type);
    return S_OK;
}

HRESULT CameraStream::create(std::string_view section_name, ComPtr<CameraStream>* out) noexcept {
    ComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.GetAddressOf(), 4);
    if (SUCCEEDED(hr)) hr = attributes->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0);
    // Several applications may share the camera.
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 1);  // colour
    if (FAILED(hr)) return hr;

    std::array<ComPtr<IMFMediaType>, stream::kTypeCount> types;
    hr = stream::media_types(&types);
    if (FAILED(hr)) return hr;
    IMFMediaType* offered[stream::kTypeCount];
    for (std::size_t i = 0; i < types.size(); ++i) offered[i] = types[i].Get();
    ComPtr<IMFStreamDescriptor> descriptor;
    hr = MFCreateStreamDescriptor(0, stream::kTypeCount, offered, descriptor.GetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IMFMediaTypeHandler> handler;
    hr = descriptor->GetMediaTypeHandler(handler.GetAddressOf());
    if (FAILED(hr)) return hr;
    if (!handler) return E_POINTER;
    hr = handler->SetCurrentMediaType(types[0].Get());
    if (FAILED(hr)) return hr;

    ComPtr<IMFMediaEventQueue> queue;
    hr = MFCreateEventQueue(queue.GetAddressOf());
    if (FAILED(hr)) return hr;

    try {
        auto stream =
            com::make<CameraStream>(std::move(attributes), std::string(section_name), std::move(queue), std::move(descriptor));
        if (!stream) return E_OUTOFMEMORY;
        *out = std::move(stream);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

CameraStream::CameraStream(ComPtr<IMFAttributes> store, std::string section_name, ComPtr<IMFMediaEventQueue> queue,
                           ComPtr<IMFStreamDescriptor> descriptor)
    : state_(std::move(section_name)) {
    set_attribute_store(std::move(store));
    state_.event_queue = std::move(queue);
    state_.descriptor = std::move(descriptor);
}

// Releases what is still held; the feed unmaps the section.
CameraStream::~CameraStream() = default;

HRESULT CameraStream::QueryInterface(REFIID riid, void** ppv) noexcept {
    return query(riid, ppv,
                 {entry<IMFMediaStream2>(this), entry<IMFMediaStream, IMFMediaStream2>(this),
                  entry<IMFMediaEventGenerator, IMFMediaStream2>(this), entry<IKsControl>(this),
                  entry<IMFAttributes, ForwardAttributes<IMFAttributes>>(this)});
}

ComPtr<IMFMediaEventQueue> CameraStream::queue() noexcept {
    std::lock_guard lock(mutex_);
    return state_.event_queue;
}

// The event-generator methods take a reference to the queue under the lock
// and call it without the lock: a blocking GetEvent must not hold up the
// sample requests that would end its wait.

HRESULT CameraStream::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) noexcept {
    auto q = queue();
    if (!q) return MF_E_SHUTDOWN;
    return q->GetEvent(dwFlags, ppEvent);
}

HRESULT CameraStream::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) noexcept {
    auto q = queue();
    if (!q) return MF_E_SHUTDOWN;
    return q->BeginGetEvent(pCallback, punkState);
}

HRESULT CameraStream::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) noexcept {
    auto q = queue();
    if (!q) return MF_E_SHUTDOWN;
    return q->EndGetEvent(pResult, ppEvent);
}

HRESULT CameraStream::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                 const PROPVARIANT* pvValue) noexcept {
    auto q = queue();
    if (!q) return MF_E_SHUTDOWN;
    return q->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

HRESULT CameraStream::GetMediaSource(IMFMediaSource** ppMediaSource) noexcept {
    if (!ppMediaSource) return E_POINTER;
    *ppMediaSource = nullptr;
    std::lock_guard lock(mutex_);
    if (!state_.parent) return MF_E_SHUTDOWN;
    return state_.parent.CopyTo(ppMediaSource);
}

HRESULT CameraStream::GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) noexcept {
    if (!ppStreamDescriptor) return E_POINTER;
    *ppStreamDescriptor = nullptr;
    std::lock_guard lock(mutex_);
    if (!state_.descriptor) return MF_E_SHUTDOWN;
    return state_.descriptor.CopyTo(ppStreamDescriptor);
}

HRESULT CameraStream::RequestSample(IUnknown* pToken) noexcept {
    // Held through the whole request: requests are served one at a time, and
    // a start or stop waits for the one in progress.
    std::lock_guard lock(mutex_);
    if (!state_.event_queue || !state_.allocator) return MF_E_SHUTDOWN;

    ComPtr<IMFSample> sample;
    HRESULT hr = state_.allocator->AllocateSample(sample.GetAddressOf());
    if (FAILED(hr)) return hr;
    // Succeeding without a sample delivers nothing; say so.
    if (!sample) return E_POINTER;
    hr = sample->SetSampleTime(MFGetSystemTime());
    if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(stream::kSampleDuration);
    if (FAILED(hr)) return hr;

    ComPtr<IMFMediaBuffer> buffer;
    hr = sample->GetBufferByIndex(0, buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    if (!buffer) return E_POINTER;
    ComPtr<IMF2DBuffer2> buffer2d;
    hr = buffer.As(&buffer2d);
    if (FAILED(hr)) return hr;
    if (!buffer2d) return E_POINTER;

    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    BYTE* start = nullptr;
    DWORD length = 0;
    hr = buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Write, &scanline0, &pitch, &start, &length);
    if (FAILED(hr)) return hr;
    fill_locked(scanline0, pitch, start, length);
    hr = buffer2d->Unlock2D();
    if (FAILED(hr)) return hr;

    if (pToken) {
        hr = sample->SetUnknown(MFSampleExtension_Token, pToken);
        if (FAILED(hr)) return hr;
    }
    return state_.event_queue->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.Get());
}

void CameraStream::fill_locked(BYTE* scanline0, LONG pitch, BYTE* start, DWORD length) noexcept {
    const std::uint64_t w = state_.width, h = state_.height;
    if (!scanline0 || !start || pitch == 0) return;
    const std::uint64_t step = static_cast<std::uint64_t>(std::labs(pitch));
    if (w > step) return;
    const std::uint64_t rows = h + h / 2;
    const auto first = reinterpret_cast<std::uintptr_t>(scanline0);
    const auto begin = reinterpret_cast<std::uintptr_t>(start);
    const std::uint64_t end = begin + std::uint64_t{length};

    if (pitch > 0) {
        // Rows run forward from the first scan line; what the caller vouches
        // for is what lies between it and the buffer's end.
        if (first < begin || first > end) return;
        const std::uint64_t vouched = h * step * 3 / 2;
        if (vouched > end - first) return;
        state_.feed.fill(scanline0, vouched, state_.width, state_.height, step);
        return;
    }
    // Bottom-up rows (the first scan line is the last row in memory): the
    // feed draws top-down into a picture of its own, copied row by row.
    if (rows == 0 || first < begin + (rows - 1) * step || first + w > end) return;
    try {
        state_.bottom_up.resize(w * rows);
    } catch (...) {
        return;
    }
    state_.feed.fill(state_.bottom_up.data(), state_.bottom_up.size(), state_.width, state_.height, w);
    for (std::uint64_t r = 0; r < rows; ++r) {
        std::memcpy(scanline0 - static_cast<std::ptrdiff_t>(r * step), state_.bottom_up.data() + r * w, w);
    }
}

// Reads the state, then acts in a separate step: start and stop take the
// lock themselves and answer MF_E_SHUTDOWN after Shutdown.
HRESULT CameraStream::SetStreamState(MF_STREAM_STATE value) noexcept {
    const MF_STREAM_STATE current = state();
    if (value == current) return S_OK;
    switch (value) {
        case MF_STREAM_STATE_STOPPED: return stop();
        case MF_STREAM_STATE_PAUSED: {
            // Only a running stream pauses; checked again under the lock so a
            // stop in between is not undone.
            std::lock_guard lock(mutex_);
            if (state_.state != MF_STREAM_STATE_RUNNING) return MF_E_INVALID_STATE_TRANSITION;
            state_.state = MF_STREAM_STATE_PAUSED;
            return S_OK;
        }
        case MF_STREAM_STATE_RUNNING: return start(nullptr);
        default: return MF_E_INVALID_STATE_TRANSITION;
    }
}

// The state is read under the lock; it keeps answering after Shutdown.
HRESULT CameraStream::GetStreamState(MF_STREAM_STATE* value) noexcept {
    if (!value) return E_POINTER;
    *value = state();
    return S_OK;
}

// The stream has no controls; the same answer every time.
HRESULT CameraStream::KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}
HRESULT CameraStream::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}
HRESULT CameraStream::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) noexcept {
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

HRESULT CameraStream::start(IMFMediaType* type) noexcept {
    std::lock_guard lock(mutex_);
    if (!state_.event_queue || !state_.allocator || !state_.descriptor) return MF_E_SHUTDOWN;
    ComPtr<IMFMediaType> current(type);
    if (!current) {
        const HRESULT hr = stream::current_type(state_.descriptor.Get(), &current);
        if (FAILED(hr)) return hr;
    }
    UINT32 width = 0, height = 0;
    HRESULT hr = MFGetAttributeSize(current.Get(), MF_MT_FRAME_SIZE, &width, &height);
    if (FAILED(hr)) return hr;
    state_.width = width;
    state_.height = height;
    hr = state_.allocator->InitializeSampleAllocator(stream::kSamplesInAllocator, current.Get());
    if (FAILED(hr)) return hr;
    hr = state_.event_queue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr);
    if (FAILED(hr)) return hr;
    state_.state = MF_STREAM_STATE_RUNNING;
    return S_OK;
}

HRESULT CameraStream::stop() noexcept {
    std::lock_guard lock(mutex_);
    if (!state_.event_queue || !state_.allocator) return MF_E_SHUTDOWN;
    HRESULT hr = state_.allocator->UninitializeSampleAllocator();
    if (FAILED(hr)) return hr;
    hr = state_.event_queue->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
    if (FAILED(hr)) return hr;
    state_.state = MF_STREAM_STATE_STOPPED;
    return S_OK;
}

MF_STREAM_STATE CameraStream::state() noexcept {
    std::lock_guard lock(mutex_);
    return state_.state;
}

ComPtr<IMFStreamDescriptor> CameraStream::descriptor() noexcept {
    std::lock_guard lock(mutex_);
    return state_.descriptor;
}

void CameraStream::set_source(ComPtr<IMFMediaSource> source) noexcept {
    {
        std::lock_guard lock(mutex_);
        std::swap(state_.parent, source);
    }
    // The previous source, if any, is released outside the lock.
}

void CameraStream::set_allocator(ComPtr<IMFVideoSampleAllocatorEx> allocator) noexcept {
    {
        std::lock_guard lock(mutex_);
        std::swap(state_.allocator, allocator);
    }
}

void CameraStream::shutdown() noexcept {
    ComPtr<IMFMediaEventQueue> queue;
    ComPtr<IMFStreamDescriptor> descriptor;
    ComPtr<IMFMediaSource> parent;
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    {
        std::lock_guard lock(mutex_);
        queue = std::move(state_.event_queue);
        descriptor = std::move(state_.descriptor);
        parent = std::move(state_.parent);
        allocator = std::move(state_.allocator);
        if (queue) queue->Shutdown();  // its failure changes nothing here
    }
    // Released outside the lock: the parent may be the last reference to the
    // source, whose release reaches this stream.
}

}  // namespace vantorel::wincam
