// What the camera service does before it talks to a camera: find the
// registered virtual camera, find its class's library in the class store,
// and load that library.
#pragma once

#include "core/result.hpp"
#include "platform/com/guid.hpp"
#include "platform/mf/virtual_camera.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::camera_host {

// The exports of an in-process server. The identifiers are passed as
// pointers, as a C caller passes REFCLSID and REFIID.
using DllCanUnloadNowFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const CLSID*, const IID*, void**);
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

struct Library {
    std::filesystem::path path;
    DllCanUnloadNowFn can_unload_now = nullptr;
    DllGetClassObjectFn get_class_object = nullptr;
    DllRegisterServerFn register_server = nullptr;
    DllUnregisterServerFn unregister_server = nullptr;
};

// Loads the library and finds its four exports. A library stays loaded for
// the rest of the process (as COM keeps a library whose DllCanUnloadNow
// answers S_FALSE).
Result<Library> load_library(const std::filesystem::path& path);

// A registered virtual camera and the library of its class.
struct CameraEntry {
    std::string friendly_name;
    GUID source_class{};
    MFVirtualCameraAccess access = MFVirtualCameraAccess_CurrentUser;
    std::filesystem::path library;
};

// The camera of this friendly name (the current user's first, then the
// machine's) with the library the class store names for its class.
Result<CameraEntry> find_camera(std::string_view friendly_name);

// The library path registered for a class (InprocServer32's default value).
Result<std::filesystem::path> class_library(const GUID& clsid);

// Loads the library and runs its DllRegisterServer or DllUnregisterServer.
Status register_library(const std::filesystem::path& path);
Status unregister_library(const std::filesystem::path& path);

}  // namespace vantorel::camera_host
