/*
 * Keeps sensor profiles and collections of them in memory, as records that are stored but not
 * interpreted. A profile is made by MFCreateSensorProfile, gathers filters and blocked controls
 * through its methods, and is read back as a whole by sensor_profile_contents. A collection holds
 * references to profiles in the order they were added and finds them by type and index. Each
 * object has its own mutex over its changing data.
 */
#include "platform/mf/sensor.hpp"

#include "platform/com/object.hpp"
#include "platform/mf/mferror.hpp"

#include <mutex>

namespace {

using vantorel::com::ComPtr;
using vantorel::com::entry;
using vantorel::mf::SensorProfileContents;

class SensorProfile final : public vantorel::com::Object<IMFSensorProfile> {
public:
    explicit SensorProfile(SensorProfileContents contents) : contents_(std::move(contents)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(riid, ppv, {entry<IMFSensorProfile>(this), entry<IUnknown, IMFSensorProfile>(this)});
    }

    // Takes no lock, as no method changes the id. A collection can thus call it under its own
    // mutex without waiting on the profile's.
    HRESULT GetProfileId(SENSORPROFILEID* pId) noexcept override {
        if (!pId) return E_POINTER;
        *pId = contents_.id;  // fixed at creation
        return S_OK;
    }

    HRESULT AddProfileFilter(UINT32 StreamId, LPCWSTR wzFilterSetString) noexcept override {
        if (!wzFilterSetString) return E_POINTER;
        std::lock_guard lock(mutex_);
        try {
            // Neither the filter's syntax nor a stream id already present is checked; a second
            // filter for the same stream is added beside the first.
            contents_.filters.emplace_back(StreamId, wzFilterSetString);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT IsMediaTypeSupported(UINT32, IMFMediaType*, BOOL*) noexcept override { return E_NOTIMPL; }

    HRESULT AddBlockedControl(LPCWSTR wzBlockedControl) noexcept override {
        if (!wzBlockedControl) return E_POINTER;
        std::lock_guard lock(mutex_);
        try {
            contents_.blocked_controls.emplace_back(wzBlockedControl);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // Copies under the lock, so the caller gets a snapshot that later AddProfileFilter or
    // AddBlockedControl calls do not change.
    HRESULT contents(SensorProfileContents* out) {
        std::lock_guard lock(mutex_);
        try {
            *out = contents_;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    std::mutex mutex_;
    SensorProfileContents contents_;
};

// The third field of the id takes no part, so {T, 1, 0} and {T, 1, 7} name the same profile.
bool same_id(const SENSORPROFILEID& a, const SENSORPROFILEID& b) { return a.Type == b.Type && a.Index == b.Index; }

// Indexes follow insertion and close up after a removal, so an index held by a caller can go
// stale. Profiles with equal ids may both be present, as AddProfile does not look for duplicates.
class SensorProfileCollection final : public vantorel::com::Object<IMFSensorProfileCollection> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return vantorel::com::query_table(
            riid, ppv, {entry<IMFSensorProfileCollection>(this), entry<IUnknown, IMFSensorProfileCollection>(this)});
    }

    DWORD GetProfileCount() noexcept override {
        std::lock_guard lock(mutex_);
        return static_cast<DWORD>(profiles_.size());
    }

    HRESULT GetProfile(DWORD Index, IMFSensorProfile** ppProfile) noexcept override {
        if (!ppProfile) return E_POINTER;
        *ppProfile = nullptr;
        std::lock_guard lock(mutex_);
        if (Index >= profiles_.size()) return E_INVALIDARG;
        return profiles_[Index].CopyTo(ppProfile);
    }

    HRESULT AddProfile(IMFSensorProfile* pProfile) noexcept override {
        if (!pProfile) return E_POINTER;
        std::lock_guard lock(mutex_);
        try {
            profiles_.emplace_back(pProfile);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT FindProfile(SENSORPROFILEID* ProfileId, IMFSensorProfile** ppProfile) noexcept override {
        if (!ProfileId || !ppProfile) return E_POINTER;
        *ppProfile = nullptr;
        std::lock_guard lock(mutex_);
        for (const auto& profile : profiles_) {
            SENSORPROFILEID id{};
            // The first match in insertion order wins; a profile that cannot report its id is
            // passed over.
            if (SUCCEEDED(profile->GetProfileId(&id)) && same_id(id, *ProfileId)) return profile.CopyTo(ppProfile);
        }
        return MF_E_NOT_FOUND;
    }

    void RemoveProfileByIndex(DWORD Index) noexcept override {
        std::lock_guard lock(mutex_);
        // An index past the end is ignored, as the method has no result to report it with.
        if (Index < profiles_.size()) profiles_.erase(profiles_.begin() + Index);
    }

    void RemoveProfile(SENSORPROFILEID* ProfileId) noexcept override {
        if (!ProfileId) return;
        std::lock_guard lock(mutex_);
        for (auto it = profiles_.begin(); it != profiles_.end(); ++it) {
            SENSORPROFILEID id{};
            if (SUCCEEDED((*it)->GetProfileId(&id)) && same_id(id, *ProfileId)) {
                // The erase makes the iterator invalid, so the loop must end here; a later profile
                // with the same id stays.
                profiles_.erase(it);
                return;
            }
        }
    }

private:
    std::mutex mutex_;
    std::vector<ComPtr<IMFSensorProfile>> profiles_;
};

}  // namespace

HRESULT MFCreateSensorProfile(REFGUID ProfileType, UINT32 ProfileIndex, LPCWSTR Constraints,
                              IMFSensorProfile** ppProfile) {
    if (!ppProfile) return E_POINTER;
    *ppProfile = nullptr;
    try {
        SensorProfileContents contents;
        contents.id = {ProfileType, ProfileIndex, 0};
        if (Constraints) contents.constraints = Constraints;
        auto profile = vantorel::com::make<SensorProfile>(std::move(contents));
        if (!profile) return E_OUTOFMEMORY;
        *ppProfile = profile.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** ppSensorProfile) {
    if (!ppSensorProfile) return E_POINTER;
    *ppSensorProfile = nullptr;
    auto collection = vantorel::com::make<SensorProfileCollection>();
    if (!collection) return E_OUTOFMEMORY;
    *ppSensorProfile = collection.Detach();
    return S_OK;
}

namespace vantorel::mf {

HRESULT sensor_profile_contents(IMFSensorProfile* profile, SensorProfileContents* out) {
    if (!profile || !out) return E_POINTER;
    // The interface pointer may come from another implementation, which has no contents to copy;
    // the cast then gives null and the call E_INVALIDARG.
    auto* ours = dynamic_cast<SensorProfile*>(profile);
    if (!ours) return E_INVALIDARG;
    return ours->contents(out);
}

}  // namespace vantorel::mf
