// The class object of CAMERA_CLSID: makes camera activators. It holds
// nothing but its reference count.
#pragma once

#include "camera/object.hpp"

#include <string_view>

namespace vantorel::wincam {

class ClassFactory final : public CameraObject<IClassFactory> {
public:
    ClassFactory() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;

    // A new CameraActivator, queried for riid; aggregation is refused.
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override;
    // Counts nothing and locks nothing: the library is never unloaded.
    HRESULT LockServer(BOOL fLock) noexcept override;

private:
    ~ClassFactory() override = default;
};

// What CreateInstance makes: an activator whose attribute store asks for the
// associated camera sources and names CAMERA_CLSID, reading frames from the
// section of that name. Tests give sections of their own.
HRESULT create_activator(std::string_view section_name, REFIID riid, void** ppv) noexcept;

}  // namespace vantorel::wincam
