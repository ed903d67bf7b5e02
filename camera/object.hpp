// What a COM client sees of every object of the camera library alike: one
// identity (IUnknown with IInspectable), agility, free-threaded marshaling
// through a small IMarshal object made per request, and a weak-reference
// source. Classes derive from CameraObject with their own interfaces and
// answer QueryInterface through query() with their own rows.
#pragma once

#include "platform/com/inspectable.hpp"
#include "platform/com/marshal.hpp"
#include "platform/com/object.hpp"

#include <initializer_list>

namespace vantorel::wincam {

// The IMarshal object for `object`: it holds a reference to the object and
// passes the marshaling calls to a free-threaded marshaler of its own.
HRESULT make_marshaler(IUnknown* object, void** ppv) noexcept;

template <class... Interfaces>
class CameraObject : public com::Object<IInspectable, Interfaces..., IWeakReferenceSource> {
public:
    // IInspectable. These answer constants: no lock and no shutdown check.
    HRESULT GetIids(ULONG* iidCount, IID** iids) noexcept override {
        if (!iidCount || !iids) return E_POINTER;
        *iidCount = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT GetRuntimeClassName(HSTRING* className) noexcept override {
        if (!className) return E_POINTER;
        *className = nullptr;
        return S_OK;
    }
    HRESULT GetTrustLevel(TrustLevel* trustLevel) noexcept override {
        if (!trustLevel) return E_POINTER;
        *trustLevel = BaseTrust;
        return S_OK;
    }

protected:
    CameraObject() = default;

    IUnknown* identity() noexcept { return static_cast<IInspectable*>(this); }

    // QueryInterface: the rows every object answers, then the class's own.
    // Takes no lock: the answer depends only on the identifier.
    HRESULT query(REFIID riid, void** ppv, std::initializer_list<com::InterfaceEntry> own) noexcept {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IMarshal) return make_marshaler(identity(), ppv);
        if (riid == IID_IUnknown || riid == IID_IInspectable || riid == IID_IAgileObject) {
            identity()->AddRef();
            *ppv = static_cast<IInspectable*>(this);
            return S_OK;
        }
        if (riid == IID_IWeakReferenceSource) {
            auto* source = static_cast<IWeakReferenceSource*>(this);
            source->AddRef();
            *ppv = source;
            return S_OK;
        }
        return com::query_table(riid, ppv, own);
    }
};

}  // namespace vantorel::wincam
