/*
 * Turns a class-factory request into a camera activator. CreateInstance screens its arguments and
 * passes the fixed section name to create_activator, which fills an attribute store, gives it to a
 * new activator and queries that for the requested interface. The out pointer is cleared before
 * the first step that can fail, so a failure to build the store or the activator leaves it null.
 */
#include "camera/factory.hpp"

#include "camera/activator.hpp"
#include "camera/lib.hpp"
#include "frame_section/layout.hpp"
#include "platform/mf/guids.hpp"

namespace vantorel::wincam {

using com::ComPtr;
using com::entry;

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv) noexcept {
    return query(riid, ppv, {entry<IClassFactory>(this)});
}

// The factory has no state to guard: no lock, and nothing to shut down.
HRESULT ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return create_activator(kSectionName, riid, ppvObject);
}

HRESULT ClassFactory::LockServer(BOOL) noexcept { return S_OK; }

HRESULT create_activator(std::string_view section_name, REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IMFAttributes> store;
    HRESULT hr = MFCreateAttributes(store.GetAddressOf(), 4);
    if (FAILED(hr)) return hr;
    hr = store->SetUINT32(MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES, 1);
    if (FAILED(hr)) return hr;
    hr = store->SetGUID(MFT_TRANSFORM_CLSID_Attribute, lib::CAMERA_CLSID);
    if (FAILED(hr)) return hr;
    // Copying the section name into a std::string can throw; an exception leaving this noexcept
    // function would end the process.
    try {
        auto activator = com::make<CameraActivator>(std::move(store), std::string(section_name));
        if (!activator) return E_OUTOFMEMORY;
        // The local reference goes away on return, so the one taken by the query is what keeps the
        // activator alive for the caller.
        return activator->QueryInterface(riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace vantorel::wincam
