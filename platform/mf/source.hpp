// The interfaces of a media source and its streams, which the camera library
// implements and the camera host calls: IMFMediaSource(Ex), IMFMediaStream(2),
// IMFGetService, IKsControl, IMFSampleAllocatorControl and IMFActivate.
#pragma once

#include "platform/mf/events.hpp"
#include "platform/mf/media_type.hpp"

// A bit in the mask that GetCharacteristics returns; test it with &, as other bits may be set
// beside it.
inline constexpr DWORD MFMEDIASOURCE_IS_LIVE = 0x1;

// The DWORD underlying type fixes the size at which SetStreamState and GetStreamState pass the
// value across the COM boundary.
enum MF_STREAM_STATE : DWORD {
    MF_STREAM_STATE_STOPPED = 0,
    MF_STREAM_STATE_PAUSED = 1,
    MF_STREAM_STATE_RUNNING = 2,
};

enum MFSampleAllocatorUsage : DWORD {
    MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
    MFSampleAllocatorUsage_UsesCustomAllocator = 1,
    MFSampleAllocatorUsage_DoesNotAllocate = 2,
};

// One layout serves properties, methods and events. The aliases below name the same type, so the
// compiler will not notice a KSPROPERTY passed to KsMethod; only the function called tells the
// three apart.
struct KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using PKSPROPERTY = KSPROPERTY*;
using PKSMETHOD = KSMETHOD*;
using PKSEVENT = KSEVENT*;

VANTOREL_COM_INTERFACE(IMFMediaSource, 0x279A808D, 0xAEC7, 0x40C8, 0x9C, 0x6B, 0xA6, 0xB4, 0x92, 0xC7, 0x8A, 0x66);
// A source is itself an event generator: Start, Stop and Pause return an HRESULT for the request,
// while their completion is announced as an event on the source's queue.
struct IMFMediaSource : IMFMediaEventGenerator {
    virtual HRESULT GetCharacteristics(DWORD* pdwCharacteristics) = 0;
    virtual HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** ppPresentationDescriptor) = 0;
    // The presentation descriptor carries the stream selection, so it is the argument that decides
    // which streams run.
    virtual HRESULT Start(IMFPresentationDescriptor* pPresentationDescriptor, const GUID* pguidTimeFormat,
                          const PROPVARIANT* pvarStartPosition) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // Distinct from Release: sources and streams usually refer to each other, and Shutdown is
    // where an implementation breaks that cycle. Dropping the last outside reference without it
    // can leave both alive.
    virtual HRESULT Shutdown() = 0;

protected:
    ~IMFMediaSource() = default;
};

VANTOREL_COM_INTERFACE(IMFMediaSourceEx, 0x3C9B2EB9, 0x86D5, 0x4514, 0xA3, 0x94, 0xF5, 0x66, 0x64, 0xF9, 0xF0, 0xD8);
// Extends IMFMediaSource, so its methods follow the base's in the vtable and a pointer to it also
// serves where the base is wanted.
struct IMFMediaSourceEx : IMFMediaSource {
    virtual HRESULT GetSourceAttributes(IMFAttributes** ppAttributes) = 0;
    virtual HRESULT GetStreamAttributes(DWORD dwStreamIdentifier, IMFAttributes** ppAttributes) = 0;
    virtual HRESULT SetD3DManager(IUnknown* pManager) = 0;

protected:
    ~IMFMediaSourceEx() = default;
};

VANTOREL_COM_INTERFACE(IMFMediaStream, 0xD182108F, 0x4EC6, 0x443F, 0xAA, 0x42, 0xA7, 0x11, 0x06, 0xEC, 0x82, 0x5F);
struct IMFMediaStream : IMFMediaEventGenerator {
    virtual HRESULT GetMediaSource(IMFMediaSource** ppMediaSource) = 0;
    virtual HRESULT GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) = 0;
    // Asynchronous: the HRESULT only says whether the request was taken. The sample arrives later
    // as an event of the stream, and pToken, which may be null, lets the caller match the two.
    virtual HRESULT RequestSample(IUnknown* pToken) = 0;

protected:
    ~IMFMediaStream() = default;
};

VANTOREL_COM_INTERFACE(IMFMediaStream2, 0xC5BC37D6, 0x75C7, 0x46A1, 0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23, 0xC2, 0x0F);
struct IMFMediaStream2 : IMFMediaStream {
    virtual HRESULT SetStreamState(MF_STREAM_STATE value) = 0;
    virtual HRESULT GetStreamState(MF_STREAM_STATE* value) = 0;

protected:
    ~IMFMediaStream2() = default;
};

VANTOREL_COM_INTERFACE(IMFGetService, 0xFA993888, 0x4383, 0x415A, 0xA9, 0x30, 0xDD, 0x47, 0x2A, 0x8C, 0xF6, 0xF7);
struct IMFGetService : IUnknown {
    // riid names the interface wanted and ppvObject receives it with a reference that the caller
    // must release.
    virtual HRESULT GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) = 0;

protected:
    ~IMFGetService() = default;
};

VANTOREL_COM_INTERFACE(IKsControl, 0x28F54685, 0x06FD, 0x11D2, 0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
struct IKsControl : IUnknown {
    // The three calls share one shape: an identifier with its byte length, then a data buffer with
    // its own. BytesReturned tells how much of the data was filled or how much is needed.
    virtual HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                               ULONG* BytesReturned) = 0;
    virtual HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                             ULONG* BytesReturned) = 0;
    virtual HRESULT KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                            ULONG* BytesReturned) = 0;

protected:
    ~IKsControl() = default;
};

VANTOREL_COM_INTERFACE(IMFSampleAllocatorControl, 0xDA62B958, 0x3A38, 0x4A97, 0xBD, 0x27, 0x14, 0x9C, 0x64, 0x0C, 0x07, 0x71);
struct IMFSampleAllocatorControl : IUnknown {
    virtual HRESULT SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown* pAllocator) = 0;
    // The answer is given per output stream, so a source with several streams can use the provided
    // allocator for one and its own for another.
    virtual HRESULT GetAllocatorUsage(DWORD dwOutputStreamID, DWORD* pdwInputStreamID,
                                      MFSampleAllocatorUsage* peUsage) = 0;

protected:
    ~IMFSampleAllocatorControl() = default;
};

VANTOREL_COM_INTERFACE(IMFActivate, 0x7FEE9E9A, 0x4A89, 0x47A6, 0x89, 0x9C, 0xB6, 0xA5, 0x3A, 0x70, 0xFB, 0x67);
// An activation object is an attribute store first, so its settings can be read and changed before
// ActivateObject creates the real object.
struct IMFActivate : IMFAttributes {
    virtual HRESULT ActivateObject(REFIID riid, void** ppv) = 0;
    virtual HRESULT ShutdownObject() = 0;
    virtual HRESULT DetachObject() = 0;

protected:
    ~IMFActivate() = default;
};
