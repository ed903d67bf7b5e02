/*
 * Creates virtual camera objects and enters them in the camera store on request.
 * MFCreateVirtualCamera checks its arguments, fills a record and wraps it in a VirtualCamera;
 * nothing is stored until Start. Remove takes the camera out again, after which the object can be
 * started once more. Shutdown, or destruction of the object, closes it for good and removes a
 * session camera that is still started. A mutex spans each store call and the update of the flags,
 * so the two cannot interleave between threads.
 */
#include "platform/mf/virtual_camera.hpp"

#include "platform/com/object.hpp"
#include "platform/mf/impl/attribute_store.hpp"
#include "platform/mf/impl/camera_store.hpp"
#include "platform/mf/mferror.hpp"
#include "platform/mf/startup.hpp"
#include "platform/registry/utf.hpp"

#include <cwchar>
#include <mutex>

namespace {

using vantorel::com::entry;
using vantorel::mf::VirtualCameraRecord;

class VirtualCamera final : public vantorel::com::Object<vantorel::mf::impl::AttributesImpl<IMFVirtualCamera>> {
public:
    explicit VirtualCamera(VirtualCameraRecord record) : record_(std::move(record)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv,
                                          {entry<IMFVirtualCamera>(this), entry<IMFAttributes>(this),
                                           entry<IUnknown, IMFVirtualCamera>(this)});
    }

    // Registers the camera. Only the synchronous form exists here: with a
    // callback the call is refused rather than left unanswered.
    HRESULT Start(IMFAsyncCallback* pCallback) noexcept override {
        if (pCallback) return E_NOTIMPL;
        std::lock_guard lock(mutex_);
        if (shut_down_) return MF_E_SHUTDOWN;
        // Checked on each start, since the source class may be registered or unregistered after
        // the object was made.
        if (!vantorel::mf::impl::class_registered(record_.source_class)) return REGDB_E_CLASSNOTREG;
        HRESULT hr = vantorel::mf::impl::save_camera(record_);
        // A failed save leaves started_ as it was, so a camera already started still counts as
        // started.
        if (SUCCEEDED(hr)) started_ = true;
        return hr;
    }

    HRESULT Remove() noexcept override {
        std::lock_guard lock(mutex_);
        if (shut_down_) return MF_E_SHUTDOWN;
        // The store is asked even when this object never started; it is given the access and the
        // source class to go by.
        HRESULT hr = vantorel::mf::impl::remove_camera(record_.access, record_.source_class);
        if (SUCCEEDED(hr)) started_ = false;
        return hr;
    }

    HRESULT Shutdown() noexcept override {
        std::lock_guard lock(mutex_);
        shut_down_locked();
        return S_OK;
    }

    // Not offered by this platform: device properties, extra registry
    // entries, disabling without removal, a media source of the camera's own
    // and camera controls.
    HRESULT AddDeviceSourceInfo(LPCWSTR) noexcept override { return E_NOTIMPL; }
    HRESULT AddProperty(const DEVPROPKEY*, DEVPROPTYPE, const BYTE*, ULONG) noexcept override { return E_NOTIMPL; }
    HRESULT AddRegistryEntry(LPCWSTR, LPCWSTR, DWORD, const BYTE*, ULONG) noexcept override { return E_NOTIMPL; }
    HRESULT Stop() noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaSource(IMFMediaSource** ppMediaSource) noexcept override {
        // The output is cleared even on refusal, so a caller that tests only the pointer finds
        // null.
        if (ppMediaSource) *ppMediaSource = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SendCameraProperty(REFGUID, ULONG, ULONG, void*, ULONG, void*, ULONG, ULONG*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT CreateSyncEvent(REFGUID, ULONG, ULONG, HANDLE, IMFCameraSyncObject** out) noexcept override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateSyncSemaphore(REFGUID, ULONG, ULONG, HANDLE, LONG, IMFCameraSyncObject** out) noexcept override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    // A session camera must not outlast an object dropped without Shutdown; after a Shutdown this
    // does nothing.
    ~VirtualCamera() override {
        std::lock_guard lock(mutex_);
        shut_down_locked();
    }

    // The caller must hold mutex_. Setting shut_down_ first makes the rest run once: Shutdown
    // followed by the destructor asks for removal a single time.
    void shut_down_locked() noexcept {
        if (shut_down_) return;
        shut_down_ = true;
        // A session camera lives only as long as its object.
        if (started_ && record_.lifetime == MFVirtualCameraLifetime_Session) {
            vantorel::mf::impl::remove_camera(record_.access, record_.source_class);
        }
    }

    std::mutex mutex_;
    VirtualCameraRecord record_;
    bool started_ = false;
    bool shut_down_ = false;
};

// Accepts a non-empty name without control characters. Tab (0x09) and 0x85 are refused, while
// space (0x20) and 0xA0 pass, so a name of one space is valid. The name must not be null.
bool valid_name(LPCWSTR name) {
    if (!*name) return false;
    for (const wchar_t* p = name; *p; ++p) {
        if (*p < 0x20 || (*p >= 0x7F && *p < 0xA0)) return false;
    }
    return true;
}

}  // namespace

HRESULT MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                              MFVirtualCameraAccess access, LPCWSTR friendlyName, LPCWSTR sourceId,
                              const GUID* categories, ULONG categoryCount, IMFVirtualCamera** virtualCamera) {
    if (!virtualCamera) return E_POINTER;
    *virtualCamera = nullptr;
    // A null categories pointer is accepted only with a count of 0.
    if (!friendlyName || !sourceId || (categoryCount && !categories)) return E_POINTER;
    if (type != MFVirtualCameraType_SoftwareCameraSource) return E_INVALIDARG;
    if (lifetime != MFVirtualCameraLifetime_Session && lifetime != MFVirtualCameraLifetime_System) return E_INVALIDARG;
    if (access != MFVirtualCameraAccess_CurrentUser && access != MFVirtualCameraAccess_AllUsers) return E_INVALIDARG;
    if (!valid_name(friendlyName)) return E_INVALIDARG;
    auto source_class = vantorel::com::parse_guid(std::wstring_view(sourceId));
    if (!source_class) return E_INVALIDARG;
    // Tested after the arguments, so bad ones are reported as such even before MFStartup.
    if (!vantorel::mf::started()) return MF_E_PLATFORM_NOT_INITIALIZED;

    try {
        VirtualCameraRecord record;
        record.friendly_name = vantorel::registry::to_utf8(friendlyName);
        record.source_class = *source_class;
        record.lifetime = lifetime;
        record.access = access;
        auto camera = vantorel::com::make<VirtualCamera>(std::move(record));
        if (!camera) return E_OUTOFMEMORY;
        *virtualCamera = camera.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
