// The four exports of the in-process server, with C linkage and the only
// symbols the library makes visible. Each one answers an HRESULT.
#include "camera/lib.hpp"

#define VANTOREL_CAMERA_EXPORT extern "C" __attribute__((visibility("default")))

// The library keeps no count of its objects and so can never tell that none is
// alive: COM must never unload it on its own.
VANTOREL_CAMERA_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

VANTOREL_CAMERA_EXPORT HRESULT DllGetClassObject(const CLSID* rclsid, const IID* riid, void** ppv) {
    return vantorel::wincam::lib::get_class_object(rclsid, riid, ppv);
}

VANTOREL_CAMERA_EXPORT HRESULT DllRegisterServer() { return vantorel::wincam::lib::register_server(); }

VANTOREL_CAMERA_EXPORT HRESULT DllUnregisterServer() { return vantorel::wincam::lib::unregister_server(); }
