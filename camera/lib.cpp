#include "camera/lib.hpp"

#include "camera/factory.hpp"
#include "platform/registry/registry.hpp"
#include "platform/registry/utf.hpp"

#include <dlfcn.h>
#include <stdlib.h>

#include <cwchar>
#include <memory>
#include <string>

namespace vantorel::wincam::lib {
namespace {

// The Win32 error when the library cannot find its own file.
constexpr LONG ERROR_MOD_NOT_FOUND = 126;

// The full path of the library's own file, as the loader found it.
HRESULT module_path(std::wstring* out) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&module_path), &info) == 0 || !info.dli_fname) {
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    // A library loaded by a relative name is known by that name only.
    std::unique_ptr<char, decltype(&::free)> absolute(nullptr, &::free);
    const char* path = info.dli_fname;
    if (path[0] != '/') {
        absolute.reset(::realpath(path, nullptr));
        if (!absolute) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        path = absolute.get();
    }
    *out = registry::from_utf8(path);
    return S_OK;
}

HRESULT set_value(LPCWSTR key, LPCWSTR name, const std::wstring& text) {
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return HRESULT_FROM_WIN32(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, text.c_str(), bytes));
}

}  // namespace

HRESULT get_class_object(const CLSID* rclsid, const IID* riid, void** ppv) noexcept {
    if (!rclsid || !riid || !ppv) return E_POINTER;
    *ppv = nullptr;
    if (*rclsid != CAMERA_CLSID) return CLASS_E_CLASSNOTAVAILABLE;
    // Each call makes its own factory; the query holds the only reference
    // that outlives this call.
    auto factory = com::make<ClassFactory>();
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(*riid, ppv);
}

HRESULT register_server() noexcept {
    try {
        std::wstring path;
        HRESULT hr = module_path(&path);
        if (FAILED(hr)) return hr;
        hr = set_value(kInprocServerKey, nullptr, path);
        if (SUCCEEDED(hr)) hr = set_value(kInprocServerKey, L"ThreadingModel", kThreadingModel);
        if (SUCCEEDED(hr)) hr = set_value(kClassKey, nullptr, kClassName);
        // Half a registration names a class that cannot be loaded: take away
        // what was written (a failure to do so leaves the first error as the
        // answer).
        if (FAILED(hr)) RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT unregister_server() noexcept {
    return HRESULT_FROM_WIN32(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey));
}

}  // namespace vantorel::wincam::lib
