/*
 * Builds a camera source on the first activation and keeps it for later ones, with one mutex
 * around the cached pointer. The build copies the activator's attributes, adds the sensor
 * profiles, creates the stream, wraps its descriptor in a presentation descriptor and passes all
 * of it to the source. The stream gets its link back to the source last, because the source needs
 * the stream to exist first. A failure at any step returns before anything is cached, so the next
 * activation starts afresh.
 */
#include "camera/activator.hpp"

#include "camera/source.hpp"
#include "camera/stream.hpp"
#include "platform/mf/guids.hpp"
#include "platform/mf/sensor.hpp"

namespace vantorel::wincam {
namespace {

using com::ComPtr;
using com::entry;

// Holds the GUID by reference, so a row may only name constants that live as long as the table.
struct ProfileRow {
    const GUID& type;
    const wchar_t* filter;
};

// The two sensor profiles every source carries, in this order, each with one
// filter for stream 0.
constexpr ProfileRow kProfiles[] = {
    {KSCAMERAPROFILE_Legacy, L"((RES==;FRT<=30,1;SUT==))"},
    {KSCAMERAPROFILE_HighFrameRate, L"((RES==;FRT>=60,1;SUT==))"},
};

// Fills a local collection and moves it to the caller at the end, so a failure part way leaves out
// untouched.
HRESULT sensor_profiles(ComPtr<IMFSensorProfileCollection>* out) {
    ComPtr<IMFSensorProfileCollection> collection;
    HRESULT hr = MFCreateSensorProfileCollection(collection.GetAddressOf());
    if (FAILED(hr)) return hr;
    for (const auto& row : kProfiles) {
        ComPtr<IMFSensorProfile> profile;
        hr = MFCreateSensorProfile(row.type, 0, nullptr, profile.GetAddressOf());
        // Each step runs only if the one before it succeeded, and the single check at the end
        // returns the first failure.
        if (SUCCEEDED(hr)) hr = profile->AddProfileFilter(0, row.filter);
        if (SUCCEEDED(hr)) hr = collection->AddProfile(profile.Get());
        if (FAILED(hr)) return hr;
    }
    *out = std::move(collection);
    return S_OK;
}

}  // namespace

CameraActivator::CameraActivator(ComPtr<IMFAttributes> store, std::string section_name)
    : section_name_(std::move(section_name)) {
    set_attribute_store(std::move(store));
}

// Defined here, where CameraSource is a complete type; the header only declares it, and releasing
// source_ needs the full class.
CameraActivator::~CameraActivator() = default;

// IMFActivate extends IMFAttributes, so the second entry goes through IMFActivate to reach the
// base interface.
HRESULT CameraActivator::QueryInterface(REFIID riid, void** ppv) noexcept {
    return query(riid, ppv, {entry<IMFActivate>(this), entry<IMFAttributes, IMFActivate>(this)});
}

HRESULT CameraActivator::ActivateObject(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    // Held to the end, so two first activations build one source. The
    // activator has no shutdown of its own to check.
    std::lock_guard lock(mutex_);
    if (!source_) {
        ComPtr<CameraSource> source;
        const HRESULT hr = build_source(&source);
        if (FAILED(hr)) return hr;
        // Stored only after a complete build, so source_ is either empty or ready for use.
        source_ = std::move(source);
    }
    // The query gives the caller a reference of its own. An interface the source does not support
    // fails here, but the source stays cached.
    return source_->QueryInterface(riid, ppv);
}

// Changes nothing: the cached source is neither shut down nor released, so a
// later ActivateObject hands out the same one.
HRESULT CameraActivator::ShutdownObject() noexcept { return S_OK; }

// Clients that already hold the source keep their references; the next ActivateObject builds a new
// one.
HRESULT CameraActivator::DetachObject() noexcept {
    // Declared outside the locked block so that the reference is released after the mutex is free,
    // and any teardown this causes does not run under the lock.
    ComPtr<CameraSource> detached;
    {
        std::lock_guard lock(mutex_);
        detached = std::move(source_);
    }
    return S_OK;
}

HRESULT CameraActivator::build_source(ComPtr<CameraSource>* out) noexcept {
    ComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.GetAddressOf(), 8);
    if (FAILED(hr)) return hr;
    // The source gets a separate store, so later changes on one side do not show on the other. The
    // copy has to come before the profiles are set, because CopyAllItems first empties its
    // destination.
    hr = attribute_store()->CopyAllItems(attributes.Get());
    if (FAILED(hr)) return hr;

    ComPtr<IMFSensorProfileCollection> profiles;
    hr = sensor_profiles(&profiles);
    if (FAILED(hr)) return hr;
    hr = attributes->SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, profiles.Get());
    if (FAILED(hr)) return hr;

    ComPtr<CameraStream> stream;
    hr = CameraStream::create(section_name_, &stream);
    if (FAILED(hr)) return hr;

    ComPtr<IMFStreamDescriptor> stream_descriptor = stream->descriptor();
    if (!stream_descriptor) return E_POINTER;
    ComPtr<IMFPresentationDescriptor> presentation;
    // The array holds plain pointers; stream_descriptor keeps the object alive during the call.
    IMFStreamDescriptor* descriptors[] = {stream_descriptor.Get()};
    hr = MFCreatePresentationDescriptor(1, descriptors, presentation.GetAddressOf());
    if (FAILED(hr)) return hr;

    ComPtr<IMFMediaEventQueue> queue;
    hr = MFCreateEventQueue(queue.GetAddressOf());
    if (FAILED(hr)) return hr;

    // The stream is passed without a move because it is still needed for set_source below, while
    // the other three are given away.
    auto source = com::make<CameraSource>(std::move(attributes), stream, std::move(queue), std::move(presentation));
    if (!source) return E_OUTOFMEMORY;

    ComPtr<IMFMediaSource> parent;
    hr = source.As(&parent);
    if (FAILED(hr)) return hr;
    stream->set_source(std::move(parent));
    *out = std::move(source);
    return S_OK;
}

}  // namespace vantorel::wincam
