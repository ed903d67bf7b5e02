// The activation object the camera service makes through CAMERA_CLSID: an
// attribute store plus ActivateObject, which builds the camera's media source
// once and hands it out until DetachObject forgets it.
#pragma once

#include "camera/attributes.hpp"
#include "camera/object.hpp"
#include "platform/mf/source.hpp"

#include <mutex>
#include <string>

namespace vantorel::wincam {

class CameraSource;

class CameraActivator final : public CameraObject<ForwardAttributes<IMFActivate>> {
public:
    // Takes over a store already filled by the class factory.
    CameraActivator(com::ComPtr<IMFAttributes> store, std::string section_name);

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;

    HRESULT ActivateObject(REFIID riid, void** ppv) noexcept override;
    HRESULT ShutdownObject() noexcept override;
    HRESULT DetachObject() noexcept override;

private:
    ~CameraActivator() override;

    // A new source with its stream; the activator's lock is held.
    HRESULT build_source(com::ComPtr<CameraSource>* out) noexcept;

    const std::string section_name_;
    std::mutex mutex_;
    com::ComPtr<CameraSource> source_;  // the cached source, under mutex_
};

}  // namespace vantorel::wincam
