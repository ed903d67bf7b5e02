// Registering the virtual camera with the media platform, and removing it.
#include "receiver/camera_output/wincam.hpp"

#include "core/log.hpp"
#include "platform/com/com_ptr.hpp"
#include "platform/mf/startup.hpp"
#include "platform/mf/virtual_camera.hpp"

namespace vantorel::wincam {
namespace {

using com::ComPtr;

// The camera as registered: friendly name, our class as source identifier,
// system lifetime, for the current user. Starts the media platform first
// (never shut down again: every call starts it anew).
Result<ComPtr<IMFVirtualCamera>> create_camera() {
    HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(hr)) return Error(com::hresult_text(hr));
    ComPtr<IMFVirtualCamera> camera;
    hr = MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_System,
                               MFVirtualCameraAccess_CurrentUser, kCameraFriendlyName, kCameraSourceId, nullptr, 0,
                               camera.GetAddressOf());
    if (SUCCEEDED(hr) && !camera) hr = E_POINTER;
    if (FAILED(hr)) return Error("Windows refused the virtual camera: " + com::hresult_text(hr));
    return camera;
}

}  // namespace

Status register_camera() {
    auto camera = create_camera();
    if (!camera) return std::move(camera).error();
    const HRESULT hr = (*camera)->Start(nullptr);
    if (FAILED(hr)) return Error("the Vantorel camera isn't installed on this PC (" + com::hresult_text(hr) + ")");
    // The registration stays after the object is released (system lifetime).
    camera->Reset();
    log::get("vantorel_receiver::wincam")->info("virtual camera \"{}\" registered", "Vantorel");
    return {};
}

Status remove_camera() {
    auto camera = create_camera();
    if (!camera) return std::move(camera).error();
    const HRESULT hr = (*camera)->Remove();
    if (FAILED(hr)) return Error("removing the virtual camera failed: " + com::hresult_text(hr));
    camera->Reset();
    log::get("vantorel_receiver::wincam")->info("virtual camera \"{}\" removed", "Vantorel");
    return {};
}

}  // namespace vantorel::wincam
