/*
 * Gets from a camera's friendly name to the callable exports of its library. find_camera matches
 * the name among the registered virtual cameras and has class_library read the library path for
 * its class from the registry; load_library then opens such a path and resolves the exports.
 * Registering and unregistering skip the lookup and go straight from a given path through
 * load_library to one export.
 */
#include "tools/camera_host/library.hpp"

#include "platform/com/hresult.hpp"
#include "platform/registry/registry.hpp"
#include "platform/registry/utf.hpp"

#include <dlfcn.h>

#include <vector>

namespace vantorel::camera_host {
namespace {

template <class Fn>
Fn find_export(void* handle, const char* name) {
    // Gives null for a missing name. Nothing checks that the export really has the signature Fn,
    // so the caller must name the right type.
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}

Status run_export(const std::filesystem::path& path, bool install) {
    auto library = load_library(path);
    if (!library) return std::move(library).error();
    const HRESULT hr = install ? library->register_server() : library->unregister_server();
    // FAILED tests for negative codes, so S_FALSE passes as success.
    if (FAILED(hr)) {
        return Error(std::string(install ? "registering " : "unregistering ") + path.string() + " failed: " +
                     com::hresult_text(hr));
    }
    return {};
}

}  // namespace

Result<Library> load_library(const std::filesystem::path& path) {
    ::dlerror();
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded afterwards. A path without a slash is
    // looked up in the loader's search path.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its text once read, so the pointer is kept for both the test and the
        // message.
        const char* why = ::dlerror();
        return Error("loading " + path.string() + " failed: " + (why ? why : "unknown error"));
    }
    Library library;
    library.path = path;
    library.can_unload_now = find_export<DllCanUnloadNowFn>(handle, "DllCanUnloadNow");
    library.get_class_object = find_export<DllGetClassObjectFn>(handle, "DllGetClassObject");
    library.register_server = find_export<DllRegisterServerFn>(handle, "DllRegisterServer");
    library.unregister_server = find_export<DllUnregisterServerFn>(handle, "DllUnregisterServer");
    // After this check callers can use the four pointers without testing them. On success the
    // handle is not kept, and the pointers stay valid because nothing closes it.
    if (!library.can_unload_now || !library.get_class_object || !library.register_server ||
        !library.unregister_server) {
        ::dlclose(handle);
        return Error(path.string() + " is not a COM server: an export is missing");
    }
    return library;
}

Result<std::filesystem::path> class_library(const GUID& clsid) {
    const std::string key = "Software\\Classes\\CLSID\\" + com::to_lower_string(clsid) + "\\InprocServer32";
    // Widens byte by byte, which is right for ASCII text such as this key.
    const std::wstring wide(key.begin(), key.end());
    DWORD size = 0;
    LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, wide.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    // size is in bytes. With a 4-byte wchar_t, 40 bytes give 10 + 1 = 11 zeroed characters, and
    // the second call is told 44. The extra one keeps the text terminated.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (status == ERROR_SUCCESS) {
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        status = RegGetValueW(HKEY_LOCAL_MACHINE, wide.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text.data(), &size);
    }
    if (status != ERROR_SUCCESS) {
        return Error("the class " + com::to_lower_string(clsid) + " is not registered (" +
                     com::hresult_text(HRESULT_FROM_WIN32(status)) + ")");
    }
    // File names here are bytes; the class store holds them as text.
    const std::string path = registry::to_utf8(text.data());
    if (path.empty()) return Error("the class " + com::to_lower_string(clsid) + " names no library");
    // Whether the file exists is not tested here; a stale path shows up as a load_library error.
    return std::filesystem::path(path);
}

Result<CameraEntry> find_camera(std::string_view friendly_name) {
    for (auto access : {MFVirtualCameraAccess_CurrentUser, MFVirtualCameraAccess_AllUsers}) {
        for (const auto& record : mf::list_virtual_cameras(access)) {
            if (record.friendly_name != friendly_name) continue;
            auto library = class_library(record.source_class);
            // A matching camera without a usable class ends the search, so a camera of the same
            // name in the other list is not tried.
            if (!library) return std::move(library).error().context("camera \"" + record.friendly_name + "\"");
            return CameraEntry{record.friendly_name, record.source_class, access, std::move(*library)};
        }
    }
    return Error("no virtual camera named \"" + std::string(friendly_name) + "\" is registered", ErrorKind::not_found);
}

Status register_library(const std::filesystem::path& path) { return run_export(path, true); }

Status unregister_library(const std::filesystem::path& path) { return run_export(path, false); }

}  // namespace vantorel::camera_host
