// The virtual camera's media source: a live source with one video stream. It
// answers the descriptor and attribute queries, selects or deselects its
// stream when started, queues the source events, passes the sample allocator
// on to its stream, and shuts everything down. It produces no samples itself.
#pragma once

#include "camera/attributes.hpp"
#include "camera/object.hpp"
#include "platform/mf/source.hpp"

#include <mutex>

namespace vantorel::wincam {

class CameraStream;

class CameraSource final : public CameraObject<IMFMediaSourceEx, IMFGetService, IKsControl, IMFSampleAllocatorControl,
                                               ForwardAttributes<IMFAttributes>> {
public:
    CameraSource(com::ComPtr<IMFAttributes> store, com::ComPtr<CameraStream> stream,
                 com::ComPtr<IMFMediaEventQueue> queue, com::ComPtr<IMFPresentationDescriptor> descriptor);

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;

    // IMFMediaEventGenerator
    HRESULT GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) noexcept override;
    HRESULT BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) noexcept override;
    HRESULT EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) noexcept override;
    HRESULT QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                       const PROPVARIANT* pvValue) noexcept override;

    // IMFMediaSource
    HRESULT GetCharacteristics(DWORD* pdwCharacteristics) noexcept override;
    HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** ppPresentationDescriptor) noexcept override;
    HRESULT Start(IMFPresentationDescriptor* pPresentationDescriptor, const GUID* pguidTimeFormat,
                  const PROPVARIANT* pvarStartPosition) noexcept override;
    HRESULT Stop() noexcept override;
    HRESULT Pause() noexcept override;
    HRESULT Shutdown() noexcept override;

    // IMFMediaSourceEx
    HRESULT GetSourceAttributes(IMFAttributes** ppAttributes) noexcept override;
    HRESULT GetStreamAttributes(DWORD dwStreamIdentifier, IMFAttributes** ppAttributes) noexcept override;
    HRESULT SetD3DManager(IUnknown* pManager) noexcept override;

    // IMFGetService
    HRESULT GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) noexcept override;

    // IKsControl
    HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                       ULONG* BytesReturned) noexcept override;
    HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                     ULONG* BytesReturned) noexcept override;
    HRESULT KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                    ULONG* BytesReturned) noexcept override;

    // IMFSampleAllocatorControl
    HRESULT SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown* pAllocator) noexcept override;
    HRESULT GetAllocatorUsage(DWORD dwOutputStreamID, DWORD* pdwInputStreamID,
                              MFSampleAllocatorUsage* peUsage) noexcept override;

private:
    ~CameraSource() override;

    // A reference to the event queue, or none after Shutdown.
    com::ComPtr<IMFMediaEventQueue> queue();
    // References to the queue and the presentation descriptor; false after
    // Shutdown.
    bool queue_and_descriptor(com::ComPtr<IMFMediaEventQueue>* queue, com::ComPtr<IMFPresentationDescriptor>* descriptor);

    const com::ComPtr<CameraStream> stream_;
    // Held only to take a reference to, or take away, the queue and the
    // descriptor; never while another object's lock is taken.
    std::mutex mutex_;
    com::ComPtr<IMFMediaEventQueue> queue_;
    com::ComPtr<IMFPresentationDescriptor> descriptor_;
};

}  // namespace vantorel::wincam
