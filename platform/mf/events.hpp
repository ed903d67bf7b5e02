// Events and asynchronous callbacks: IMFMediaEvent, IMFAsyncCallback,
// IMFAsyncResult, IMFMediaEventGenerator and the event queue
// (IMFMediaEventQueue, MFCreateEventQueue).
//
// The queue serves one subscriber at a time: a blocked GetEvent or a pending
// BeginGetEvent; a second one gets MF_E_MULTIPLE_SUBSCRIBERS. BeginGetEvent's
// callback runs on the layer's work thread once an event is there. Shutdown
// drops the queued events, wakes a blocked GetEvent with MF_E_SHUTDOWN and
// calls a pending callback with that status; every call after it gives
// MF_E_SHUTDOWN.
#pragma once

#include "platform/mf/attributes.hpp"

using MediaEventType = DWORD;

inline constexpr MediaEventType MEUnknown = 0;
inline constexpr MediaEventType MEError = 1;
inline constexpr MediaEventType MESourceStarted = 201;
inline constexpr MediaEventType MEStreamStarted = 202;
inline constexpr MediaEventType MENewStream = 205;
inline constexpr MediaEventType MESourceStopped = 207;
inline constexpr MediaEventType MEStreamStopped = 208;
inline constexpr MediaEventType MEMediaSample = 213;

inline constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 0x00000001;

VANTOREL_COM_INTERFACE(IMFMediaEvent, 0xDF598932, 0xF10C, 0x4E39, 0xBB, 0xA2, 0xC3, 0x08, 0xF1, 0x01, 0xDA, 0xA3);
struct IMFMediaEvent : IMFAttributes {
    virtual HRESULT GetType(MediaEventType* pmet) = 0;
    virtual HRESULT GetExtendedType(GUID* pguidExtendedType) = 0;
    virtual HRESULT GetStatus(HRESULT* phrStatus) = 0;
    virtual HRESULT GetValue(PROPVARIANT* pvValue) = 0;

protected:
    ~IMFMediaEvent() = default;
};

struct IMFAsyncResult;

VANTOREL_COM_INTERFACE(IMFAsyncCallback, 0xA27003CF, 0x2354, 0x4F2A, 0x8D, 0x6A, 0xAB, 0x7C, 0xFF, 0x15, 0x43, 0x7E);
struct IMFAsyncCallback : IUnknown {
    virtual HRESULT GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) = 0;
    virtual HRESULT Invoke(IMFAsyncResult* pAsyncResult) = 0;

protected:
    ~IMFAsyncCallback() = default;
};

VANTOREL_COM_INTERFACE(IMFAsyncResult, 0xAC6B7889, 0x0740, 0x4D51, 0x86, 0x19, 0x90, 0x59, 0x94, 0xA5, 0x5C, 0xC6);
struct IMFAsyncResult : IUnknown {
    virtual HRESULT GetState(IUnknown** ppunkState) = 0;
    virtual HRESULT GetStatus() = 0;
    virtual HRESULT SetStatus(HRESULT hrStatus) = 0;
    virtual HRESULT GetObject(IUnknown** ppObject) = 0;
    virtual IUnknown* GetStateNoAddRef() = 0;

protected:
    ~IMFAsyncResult() = default;
};

VANTOREL_COM_INTERFACE(IMFMediaEventGenerator, 0x2CD0BD52, 0xBCD5, 0x4B89, 0xB6, 0x2C, 0xEA, 0xDC, 0x0C, 0x03, 0x1E, 0x7D);
struct IMFMediaEventGenerator : IUnknown {
    virtual HRESULT GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
    virtual HRESULT BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) = 0;
    virtual HRESULT EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) = 0;
    virtual HRESULT QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                               const PROPVARIANT* pvValue) = 0;

protected:
    ~IMFMediaEventGenerator() = default;
};

VANTOREL_COM_INTERFACE(IMFMediaEventQueue, 0x36F846FC, 0x2256, 0x48B6, 0xB5, 0x8E, 0xE2, 0xB6, 0x38, 0x31, 0x65, 0x81);
struct IMFMediaEventQueue : IUnknown {
    virtual HRESULT GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
    virtual HRESULT BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) = 0;
    virtual HRESULT EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) = 0;
    virtual HRESULT QueueEvent(IMFMediaEvent* pEvent) = 0;
    virtual HRESULT QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                       const PROPVARIANT* pvValue) = 0;
    virtual HRESULT QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                       IUnknown* pUnk) = 0;
    virtual HRESULT Shutdown() = 0;

protected:
    ~IMFMediaEventQueue() = default;
};

// An event carrying a copy of pvValue (VT_EMPTY when null).
HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT* pvValue,
                           IMFMediaEvent** ppEvent);

HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue);
