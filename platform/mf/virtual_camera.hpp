// Virtual cameras: MFCreateVirtualCamera and IMFVirtualCamera.
//
// Registrations live in the virtual-camera store: one file per source
// identifier, in the user's own state folder for a current-user camera
// ($XDG_STATE_HOME/Vantorel/virtual-cameras) and under the platform root for
// an all-users one (<root>/virtual-cameras). Start writes the registration,
// and only when the class store holds the class named by the source
// identifier (an InprocServer32 entry under Software\Classes\CLSID, as the
// camera library's self-registration writes it); otherwise it fails with
// REGDB_E_CLASSNOTREG. Remove deletes it; a session camera is removed when
// its object shuts down, a system camera stays.
#pragma once

#include "platform/mf/attributes.hpp"

#include <filesystem>
#include <string>
#include <vector>

struct IMFAsyncCallback;
struct IMFMediaSource;
struct IMFCameraSyncObject;

struct DEVPROPKEY {
    GUID fmtid;
    ULONG pid;
};
using DEVPROPTYPE = ULONG;

enum MFVirtualCameraType { MFVirtualCameraType_SoftwareCameraSource = 0 };
enum MFVirtualCameraLifetime { MFVirtualCameraLifetime_Session = 0, MFVirtualCameraLifetime_System = 1 };
enum MFVirtualCameraAccess { MFVirtualCameraAccess_CurrentUser = 0, MFVirtualCameraAccess_AllUsers = 1 };

VANTOREL_COM_INTERFACE(IMFVirtualCamera, 0x1C08A864, 0xEF6C, 0x4C75, 0xAF, 0x59, 0x5F, 0x2D, 0x68, 0xDA, 0x95, 0x63);
struct IMFVirtualCamera : IMFAttributes {
    virtual HRESULT AddDeviceSourceInfo(LPCWSTR DeviceSourceInfo) = 0;
    virtual HRESULT AddProperty(const DEVPROPKEY* pKey, DEVPROPTYPE Type, const BYTE* pbData, ULONG cbData) = 0;
    virtual HRESULT AddRegistryEntry(LPCWSTR EntryName, LPCWSTR SubkeyPath, DWORD dwRegType, const BYTE* pbData,
                                     ULONG cbData) = 0;
    virtual HRESULT Start(IMFAsyncCallback* pCallback) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Remove() = 0;
    virtual HRESULT GetMediaSource(IMFMediaSource** ppMediaSource) = 0;
    virtual HRESULT SendCameraProperty(REFGUID propertySet, ULONG propertyId, ULONG propertyFlags,
                                       void* propertyPayload, ULONG propertyPayloadLength, void* data,
                                       ULONG dataLength, ULONG* dataWritten) = 0;
    virtual HRESULT CreateSyncEvent(REFGUID kseventSet, ULONG kseventId, ULONG kseventFlags, HANDLE eventHandle,
                                    IMFCameraSyncObject** cameraSyncObject) = 0;
    virtual HRESULT CreateSyncSemaphore(REFGUID kseventSet, ULONG kseventId, ULONG kseventFlags,
                                        HANDLE semaphoreHandle, LONG semaphoreAdjustment,
                                        IMFCameraSyncObject** cameraSyncObject) = 0;
    virtual HRESULT Shutdown() = 0;

protected:
    ~IMFVirtualCamera() = default;
};

// Needs MFStartup. The source identifier is a braced class identifier; the
// friendly name must be non-empty and free of control characters.
HRESULT MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                              MFVirtualCameraAccess access, LPCWSTR friendlyName, LPCWSTR sourceId,
                              const GUID* categories, ULONG categoryCount, IMFVirtualCamera** virtualCamera);

namespace vantorel::mf {

// One registration of the virtual-camera store, as the camera host reads it.
struct VirtualCameraRecord {
    std::string friendly_name;
    GUID source_class{};
    MFVirtualCameraLifetime lifetime = MFVirtualCameraLifetime_System;
    MFVirtualCameraAccess access = MFVirtualCameraAccess_CurrentUser;
};

// The store's folder for one kind of access; empty when the user's state
// folder is unknown (neither XDG_STATE_HOME nor HOME set).
std::filesystem::path virtual_camera_folder(MFVirtualCameraAccess access);

// The registrations of one kind; unreadable files are skipped.
std::vector<VirtualCameraRecord> list_virtual_cameras(MFVirtualCameraAccess access);

}  // namespace vantorel::mf
