// The camera library's root module: its class identifier, the class object
// behind DllGetClassObject, and self-registration in the machine-wide classes
// key. Every outcome is an HRESULT; nothing is logged.
#pragma once

#include "platform/com/guid.hpp"
#include "platform/com/hresult.hpp"

#include <string_view>

namespace vantorel::wincam::lib {

// The library's one creatable class. Its own copy: the library links against
// no other part of the product.
inline constexpr CLSID CAMERA_CLSID = {0xF87BC1A7, 0x82EC, 0x4DCF, {0xB4, 0x75, 0x3F, 0x18, 0x3A, 0x2F, 0x2F, 0x83}};

// Registry keys of the class, built on its lower-case braced identifier.
inline constexpr const wchar_t* kClassKey = L"Software\\Classes\\CLSID\\{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}";
inline constexpr const wchar_t* kInprocServerKey =
    L"Software\\Classes\\CLSID\\{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}\\InprocServer32";
inline constexpr const wchar_t* kThreadingModel = L"Both";
inline constexpr const wchar_t* kClassName = L"Vantorel camera";

// DllGetClassObject: a new class factory for CAMERA_CLSID, queried for riid.
// The identifiers are pointers, as a C caller passes them, so a null one can
// be told apart.
HRESULT get_class_object(const CLSID* rclsid, const IID* riid, void** ppv) noexcept;

// DllRegisterServer: writes the library's path, its threading model and the
// class name. A registration that fails part-way removes the class key again.
HRESULT register_server() noexcept;

// DllUnregisterServer: removes the class key with everything below it.
HRESULT unregister_server() noexcept;

}  // namespace vantorel::wincam::lib
