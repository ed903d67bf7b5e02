#include "lib.hpp"

#include "factory.hpp"
#include "registry/registry.hpp"

#include <dlfcn.h>
#include <stdlib.h>

#include <cwchar>
#include <memory>
#include <string>

namespace vantorel::wincam::lib {
namespace {

// The Win32 error when the library cannot find its own file.
constexpr LONG ERROR_MOD_NOT_FOUND = 126;

// UTF-8 to wide text; a byte that starts no valid sequence becomes U+FFFD.
std::wstring widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = lead;
        char32_t least = 0;
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                extra = 1, cp = lead & 0x1F, least = 0x80;
            } else if ((lead & 0xF0) == 0xE0) {
                extra = 2, cp = lead & 0x0F, least = 0x800;
            } else if ((lead & 0xF8) == 0xF0) {
                extra = 3, cp = lead & 0x07, least = 0x10000;
            } else {
                extra = text.size();  // no sequence starts with this byte
            }
        }
        bool valid = i + extra < text.size();
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        valid = valid && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        out.push_back(valid ? static_cast<wchar_t>(cp) : L'\uFFFD');
        i += valid ? extra + 1 : 1;
    }
    return out;
}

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
    *out = widen(path);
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
