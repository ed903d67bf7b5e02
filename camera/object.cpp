/*
 * Gives a camera object free-threaded marshaling through a separate wrapper. make_marshaler
 * creates the system's free-threaded marshaler and joins it with the object in a Marshaler, which
 * sends marshaling calls to the one and queries for other interfaces to the other. The wrapper's
 * reference keeps the object alive; CameraObject::query hands the wrapper straight to its caller
 * and stores nothing, so no reference cycle forms.
 */
#include "camera/object.hpp"

#include "platform/com/marshal.hpp"

namespace vantorel::wincam {
namespace {

using com::ComPtr;

// The IMarshal face of one camera object, made for one QueryInterface. Every
// other interface it is asked for comes from the object, so the object's
// identity stays one.
class Marshaler final : public com::Object<IMarshal> {
public:
    Marshaler(IUnknown* object, ComPtr<IMarshal> marshaler) : object_(object), marshaler_(std::move(marshaler)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        // IUnknown takes this path too, so a client comparing identities gets the object's own
        // pointer and not the wrapper's.
        if (riid != IID_IMarshal) return object_->QueryInterface(riid, ppv);
        AddRef();
        *ppv = static_cast<IMarshal*>(this);
        return S_OK;
    }

    HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags,
                              CLSID* pCid) noexcept override {
        return marshaler_->GetUnmarshalClass(riid, pv, dwDestContext, pvDestContext, mshlflags, pCid);
    }
    HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext, DWORD mshlflags,
                              DWORD* pSize) noexcept override {
        return marshaler_->GetMarshalSizeMax(riid, pv, dwDestContext, pvDestContext, mshlflags, pSize);
    }
    HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext, void* pvDestContext,
                             DWORD mshlflags) noexcept override {
        return marshaler_->MarshalInterface(pStm, riid, pv, dwDestContext, pvDestContext, mshlflags);
    }
    HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) noexcept override {
        return marshaler_->UnmarshalInterface(pStm, riid, ppv);
    }
    HRESULT ReleaseMarshalData(IStream* pStm) noexcept override { return marshaler_->ReleaseMarshalData(pStm); }
    HRESULT DisconnectObject(DWORD dwReserved) noexcept override { return marshaler_->DisconnectObject(dwReserved); }

private:
    ~Marshaler() override = default;

    const ComPtr<IUnknown> object_;
    const ComPtr<IMarshal> marshaler_;
};

}  // namespace

// On failure *ppv is not written; CameraObject::query has already set it to null.
HRESULT make_marshaler(IUnknown* object, void** ppv) noexcept {
    ComPtr<IUnknown> inner;
    // The null outer object leaves the marshaler unaggregated: it knows nothing of the camera
    // object, which is why Marshaler has to route the queries itself.
    HRESULT hr = CoCreateFreeThreadedMarshaler(nullptr, inner.GetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IMarshal> marshal;
    hr = inner.As(&marshal);
    if (FAILED(hr)) return hr;
    // The wrapper takes its own reference to the object. Detach then passes the wrapper's first
    // reference to the caller without another AddRef.
    auto face = com::make<Marshaler>(object, std::move(marshal));
    if (!face) return E_OUTOFMEMORY;
    *ppv = static_cast<IMarshal*>(face.Detach());
    return S_OK;
}

}  // namespace vantorel::wincam
