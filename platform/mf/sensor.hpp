// Sensor profiles: IMFSensorProfile and IMFSensorProfileCollection.
//
// A profile records what is added to it (filters per stream, blocked
// controls); vantorel::mf::sensor_profile_contents reads that back for tests
// and the camera host, since Windows offers no call for it. Filter strings are
// kept as given, not parsed, so IsMediaTypeSupported is not offered.
#pragma once

#include "platform/com/unknown.hpp"
#include "platform/mf/media_type.hpp"

#include <string>
#include <utility>
#include <vector>

struct SENSORPROFILEID {
    GUID Type;
    UINT32 Index;
    UINT32 Unused;
};

VANTOREL_COM_INTERFACE(IMFSensorProfile, 0x22F765D1, 0x8DAB, 0x4107, 0x84, 0x6D, 0x56, 0xBA, 0xF7, 0x22, 0x15, 0xE7);
struct IMFSensorProfile : IUnknown {
    virtual HRESULT GetProfileId(SENSORPROFILEID* pId) = 0;
    virtual HRESULT AddProfileFilter(UINT32 StreamId, LPCWSTR wzFilterSetString) = 0;
    virtual HRESULT IsMediaTypeSupported(UINT32 StreamId, IMFMediaType* pMediaType, BOOL* pfSupported) = 0;
    virtual HRESULT AddBlockedControl(LPCWSTR wzBlockedControl) = 0;

protected:
    ~IMFSensorProfile() = default;
};

VANTOREL_COM_INTERFACE(IMFSensorProfileCollection, 0xC95EA55B, 0x0187, 0x48BE, 0x93, 0x53, 0x8D, 0x25, 0x07, 0x66, 0x23, 0x51);
struct IMFSensorProfileCollection : IUnknown {
    virtual DWORD GetProfileCount() = 0;
    virtual HRESULT GetProfile(DWORD Index, IMFSensorProfile** ppProfile) = 0;
    virtual HRESULT AddProfile(IMFSensorProfile* pProfile) = 0;
    virtual HRESULT FindProfile(SENSORPROFILEID* ProfileId, IMFSensorProfile** ppProfile) = 0;
    virtual void RemoveProfileByIndex(DWORD Index) = 0;
    virtual void RemoveProfile(SENSORPROFILEID* ProfileId) = 0;

protected:
    ~IMFSensorProfileCollection() = default;
};

HRESULT MFCreateSensorProfile(REFGUID ProfileType, UINT32 ProfileIndex, LPCWSTR Constraints,
                              IMFSensorProfile** ppProfile);
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** ppSensorProfile);

namespace vantorel::mf {

struct SensorProfileContents {
    SENSORPROFILEID id{};
    std::wstring constraints;  // empty when none was given
    std::vector<std::pair<UINT32, std::wstring>> filters;  // stream and filter, in the order added
    std::vector<std::wstring> blocked_controls;
};

// What was recorded in a profile made by MFCreateSensorProfile; E_INVALIDARG
// for any other object.
HRESULT sensor_profile_contents(IMFSensorProfile* profile, SensorProfileContents* out);

}  // namespace vantorel::mf
