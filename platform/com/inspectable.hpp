// IInspectable, IAgileObject and weak references (IWeakReference and
// IWeakReferenceSource); com/object.hpp implements the weak-reference source
// for any object that lists it.
#pragma once

#include "platform/com/unknown.hpp"

struct HSTRING__;
using HSTRING = HSTRING__*;

enum TrustLevel { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

VANTOREL_COM_INTERFACE(IInspectable, 0xAF86E2E0, 0xB12C, 0x4C6A, 0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90);
struct IInspectable : IUnknown {
    virtual HRESULT GetIids(ULONG* iidCount, IID** iids) = 0;
    virtual HRESULT GetRuntimeClassName(HSTRING* className) = 0;
    virtual HRESULT GetTrustLevel(TrustLevel* trustLevel) = 0;

protected:
    ~IInspectable() = default;
};

// A marker: the object may be called from any thread and apartment.
VANTOREL_COM_INTERFACE(IAgileObject, 0x94EA2B94, 0xE9CC, 0x49E0, 0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90);
struct IAgileObject : IUnknown {
protected:
    ~IAgileObject() = default;
};

VANTOREL_COM_INTERFACE(IWeakReference, 0x00000037, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
struct IWeakReference : IUnknown {
    // S_OK with *objectReference null once the object is gone.
    virtual HRESULT Resolve(REFIID riid, IInspectable** objectReference) = 0;

protected:
    ~IWeakReference() = default;
};

VANTOREL_COM_INTERFACE(IWeakReferenceSource, 0x00000038, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
struct IWeakReferenceSource : IUnknown {
    virtual HRESULT GetWeakReference(IWeakReference** weakReference) = 0;

protected:
    ~IWeakReferenceSource() = default;
};
