// The camera's one video stream: identifier 0, NV12 at 1920×1080, 1280×720
// and 640×360, 30 frames a second. It keeps its state under one lock, sets
// its sample allocator up when it starts, and answers every RequestSample
// with one sample from the allocator, filled by the frame feed and queued as
// MEMediaSample.
#pragma once

#include "camera/attributes.hpp"
#include "camera/feed.hpp"
#include "camera/object.hpp"
#include "platform/mf/allocator.hpp"
#include "platform/mf/source.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::wincam {

namespace stream {

inline constexpr std::size_t kTypeCount = 3;
inline constexpr DWORD kSamplesInAllocator = 10;
inline constexpr LONGLONG kSampleDuration = 333'333;  // a thirtieth of a second, in 100 ns

// The stream's media types in order: 1920×1080, 1280×720, 640×360.
HRESULT media_types(std::array<com::ComPtr<IMFMediaType>, kTypeCount>* out) noexcept;

// The current media type of a stream descriptor; E_POINTER when the
// descriptor answers success without a handler or a type.
HRESULT current_type(IMFStreamDescriptor* descriptor, com::ComPtr<IMFMediaType>* out) noexcept;

}  // namespace stream

// Everything the stream's lock guards.
struct StreamState {
    explicit StreamState(std::string section_name) : feed(std::move(section_name)) {}

    FrameFeed feed;
    com::ComPtr<IMFMediaEventQueue> event_queue;  // none after Shutdown
    com::ComPtr<IMFStreamDescriptor> descriptor;  // none after Shutdown
    com::ComPtr<IMFMediaSource> parent;           // set once the source exists; none after Shutdown
    com::ComPtr<IMFVideoSampleAllocatorEx> allocator;
    UINT32 width = 1920;
    UINT32 height = 1080;
    MF_STREAM_STATE state = MF_STREAM_STATE_STOPPED;
    std::vector<BYTE> bottom_up;  // a top-down picture for buffers whose rows run backwards
};

class CameraStream final : public CameraObject<IMFMediaStream2, IKsControl, ForwardAttributes<IMFAttributes>> {
public:
    // Builds the attributes, the three types, the descriptor (current type
    // 1920×1080) and the event queue; frames come from the named section.
    static HRESULT create(std::string_view section_name, com::ComPtr<CameraStream>* out) noexcept;

    CameraStream(com::ComPtr<IMFAttributes> store, std::string section_name, com::ComPtr<IMFMediaEventQueue> queue,
                 com::ComPtr<IMFStreamDescriptor> descriptor);

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;

    // IMFMediaEventGenerator
    HRESULT GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) noexcept override;
    HRESULT BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) noexcept override;
    HRESULT EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) noexcept override;
    HRESULT QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                       const PROPVARIANT* pvValue) noexcept override;

    // IMFMediaStream, IMFMediaStream2
    HRESULT GetMediaSource(IMFMediaSource** ppMediaSource) noexcept override;
    HRESULT GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) noexcept override;
    HRESULT RequestSample(IUnknown* pToken) noexcept override;
    HRESULT SetStreamState(MF_STREAM_STATE value) noexcept override;
    HRESULT GetStreamState(MF_STREAM_STATE* value) noexcept override;

    // IKsControl
    HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                       ULONG* BytesReturned) noexcept override;
    HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                     ULONG* BytesReturned) noexcept override;
    HRESULT KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                    ULONG* BytesReturned) noexcept override;

    // For the source and the activator.
    // Starts with the given type, or the descriptor's current one: sets the
    // allocator up for it, queues MEStreamStarted, and runs.
    HRESULT start(IMFMediaType* type) noexcept;
    // Uninitialises the allocator, queues MEStreamStopped, and stops.
    HRESULT stop() noexcept;
    MF_STREAM_STATE state() noexcept;
    com::ComPtr<IMFStreamDescriptor> descriptor() noexcept;
    void set_source(com::ComPtr<IMFMediaSource> source) noexcept;
    void set_allocator(com::ComPtr<IMFVideoSampleAllocatorEx> allocator) noexcept;
    // The source's Shutdown: shuts the queue down and drops the descriptor,
    // the parent and the allocator (without uninitialising it).
    void shutdown() noexcept;

private:
    ~CameraStream() override;

    com::ComPtr<IMFMediaEventQueue> queue() noexcept;
    // Fills the locked buffer of a sample; the lock is held.
    void fill_locked(BYTE* scanline0, LONG pitch, BYTE* start, DWORD length) noexcept;

    std::mutex mutex_;
    StreamState state_;
};

}  // namespace vantorel::wincam
