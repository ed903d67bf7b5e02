/*
 * Drives one camera media source through its whole life, from activation to release. activate()
 * starts an event pump on the source and reads its offer; start() then picks a type from that
 * offer, hands over an allocator and waits until stream and source report that they run. Each
 * request_sample() passes a fresh token to the stream and picks out the event whose sample carries
 * it, which keeps simultaneous requests apart. The presentation descriptor read at activation is
 * reused by every start. Errors come back as values that name the failing call, and shutdown() is
 * final.
 */
#include "tools/camera_host/camera.hpp"

#include "platform/com/hresult.hpp"
#include "platform/mf/guids.hpp"
#include "platform/mf/mferror.hpp"
#include "platform/mf/sample.hpp"

#include <cstdlib>
#include <cstring>

namespace vantorel::camera_host {
namespace {

using com::ComPtr;
using namespace std::chrono_literals;

// How long the service waits for the events of a start, stop or shutdown.
constexpr auto kEventLimit = 20s;

// Returns a plain Error, which callers return directly as a Status or a Result. The text reads
// like "Lock2DSize failed: " followed by the HRESULT's description.
Error failed(const std::string& what, HRESULT hr) { return Error(what + " failed: " + com::hresult_text(hr)); }

// The object a request is recognised by: the sample comes back carrying it.
class Token final : public com::Object<IUnknown> {
public:
    // IUnknown is enough, because the token has no behaviour: only its address is compared.
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return com::query_table(riid, ppv, {com::entry<IUnknown>(this)});
    }

private:
    // Private, so a token can't live on the stack or be deleted directly; its lifetime belongs to
    // its reference count.
    ~Token() override = default;
};

// The results of the getters are not checked, so a type that lacks one of these attributes is
// still listed and doesn't fail read_info().
MediaTypeInfo describe(IMFMediaType* type) {
    MediaTypeInfo info;
    type->GetGUID(MF_MT_SUBTYPE, &info.subtype);
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &info.width, &info.height);
    MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &info.fps_numerator, &info.fps_denominator);
    type->GetUINT32(MF_MT_DEFAULT_STRIDE, &info.stride);
    type->GetUINT32(MF_MT_AVG_BITRATE, &info.bitrate);
    return info;
}

// The object an event carries (MENewStream's stream, MEMediaSample's
// sample), or none.
ComPtr<IUnknown> event_object(IMFMediaEvent* event) {
    com::PropVariant value;
    // The type tag is tested before punkVal is read, because that union member means something
    // only for VT_UNKNOWN. A failed read, another type and a null pointer all give the same empty
    // result.
    if (FAILED(event->GetValue(&value)) || value->vt != VT_UNKNOWN || !value->punkVal) return nullptr;
    return value->punkVal;
}

// The sample an MEMediaSample event carries.
ComPtr<IMFSample> event_sample(IMFMediaEvent* event) {
    ComPtr<IMFSample> sample;
    if (auto object = event_object(event)) {
        // If the object is no sample, the query leaves the pointer null, and callers test for
        // that.
        object->QueryInterface(IID_IMFSample, reinterpret_cast<void**>(sample.GetAddressOf()));
    }
    return sample;
}

// Used as the filter in request_sample(). A sample without a token, or with the token of another
// request, is simply no match and gives false, not an error.
bool carries(IMFMediaEvent* event, IUnknown* token) {
    if (event_type(event) != MEMediaSample) return false;
    auto sample = event_sample(event);
    if (!sample) return false;
    ComPtr<IUnknown> carried;
    if (FAILED(sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown,
                                  reinterpret_cast<void**>(carried.GetAddressOf())))) {
        return false;
    }
    // Comparing addresses is valid because COM requires an object to return the same pointer for
    // every IUnknown query.
    return carried.Get() == token;
}

// Copies the picture out of the sample's buffer, whatever its pitch.
Status copy_out(IMFSample* sample, ReceivedSample* out) {
    // The caller must have set out->width and out->height already; they decide how much is copied
    // below.
    HRESULT hr = sample->GetSampleTime(&out->time);
    if (SUCCEEDED(hr)) hr = sample->GetSampleDuration(&out->duration);
    if (FAILED(hr)) return failed("reading the sample's time", hr);
    ComPtr<IMFMediaBuffer> buffer;
    hr = sample->GetBufferByIndex(0, buffer.GetAddressOf());
    if (FAILED(hr)) return failed("GetBufferByIndex", hr);
    ComPtr<IMF2DBuffer2> picture;
    hr = buffer.As(&picture);
    if (FAILED(hr)) return failed("querying IMF2DBuffer2", hr);
    BYTE* scanline0 = nullptr;
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    // scanline0 points to the top row and pitch is the signed distance to the next one, so rows
    // are addressed from scanline0, not from start. From here on each way out has to unlock the
    // buffer.
    hr = picture->Lock2DSize(MF2DBuffer_LockFlags_Read, &scanline0, &pitch, &start, &length);
    if (FAILED(hr)) return failed("Lock2DSize", hr);
    const std::size_t w = out->width;
    // NV12 has a full-height luma plane followed by interleaved chroma at half height, with both
    // rows w bytes wide. For 1280x720 that is 720 + 360 = 1080 rows, or 1,382,400 bytes.
    const std::size_t rows = out->height + out->height / 2;
    // With a pitch smaller than the width, each row copy would run into the next row. The absolute
    // value is compared because a bottom-up buffer has a negative pitch.
    if (static_cast<std::size_t>(std::labs(pitch)) < w) {
        picture->Unlock2D();
        return Error("the sample's pitch is below its width");
    }
    out->nv12.resize(w * rows);
    for (std::size_t r = 0; r < rows; ++r) {
        // Drops the padding between rows. With a width of 640 and a pitch of 768, row 2 is read at
        // offset 1536 and written at 1280. The row index is made signed before multiplying so that
        // a negative pitch steps backwards.
        std::memcpy(out->nv12.data() + r * w, scanline0 + static_cast<std::ptrdiff_t>(r) * pitch, w);
    }
    hr = picture->Unlock2D();
    if (FAILED(hr)) return failed("Unlock2D", hr);
    return {};
}

}  // namespace

Result<std::unique_ptr<Camera>> Camera::create(const Library& library, const GUID& clsid) {
    // The factory is needed only to make the activator and is released on return; the camera keeps
    // just the activator.
    ComPtr<IClassFactory> factory;
    HRESULT hr = library.get_class_object(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) return failed("DllGetClassObject", hr);
    ComPtr<IMFActivate> activator;
    hr = factory->CreateInstance(nullptr, IID_IMFActivate, reinterpret_cast<void**>(activator.GetAddressOf()));
    if (FAILED(hr)) return failed("IClassFactory::CreateInstance", hr);
    return activate(std::move(activator));
}

Result<std::unique_ptr<Camera>> Camera::activate(ComPtr<IMFActivate> activator) {
    // The constructor is private, so std::make_unique can't be used here.
    std::unique_ptr<Camera> camera(new Camera);
    camera->activator_ = std::move(activator);
    HRESULT hr = camera->activator_->ActivateObject(IID_IMFMediaSourceEx,
                                                     reinterpret_cast<void**>(camera->source_.GetAddressOf()));
    if (FAILED(hr)) return failed("IMFActivate::ActivateObject", hr);
    camera->source_events_ = com::make<EventPump>();
    camera->stream_events_ = com::make<EventPump>();
    if (!camera->source_events_ || !camera->stream_events_) return Error("out of memory");
    // The source's pump runs from activation on, so it is already listening when start() causes
    // the first events. The stream's pump has to wait until start() obtains a stream.
    hr = camera->source_events_->start(camera->source_.Get());
    if (FAILED(hr)) return failed("BeginGetEvent on the source", hr);
    if (auto read = camera->read_info(); !read) return std::move(read).error();
    return camera;
}

Camera::~Camera() {
    // A destructor can't report a failure, so the status is dropped; callers who need it call
    // shutdown() themselves. This can block while the event queues end.
    if (!shut_down_) (void)shutdown();
}

Status Camera::read_info() {
    HRESULT hr = source_->GetCharacteristics(&info_.characteristics);
    if (FAILED(hr)) return failed("GetCharacteristics", hr);

    ComPtr<IMFAttributes> attributes;
    hr = source_->GetSourceAttributes(attributes.GetAddressOf());
    if (FAILED(hr)) return failed("GetSourceAttributes", hr);
    ComPtr<IMFSensorProfileCollection> profiles;
    hr = attributes->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, IID_IMFSensorProfileCollection,
                                reinterpret_cast<void**>(profiles.GetAddressOf()));
    // Profiles are optional: without a collection the list stays empty and reading goes on.
    if (SUCCEEDED(hr)) {
        for (DWORD i = 0; i < profiles->GetProfileCount(); ++i) {
            ComPtr<IMFSensorProfile> profile;
            if (FAILED(profiles->GetProfile(i, profile.GetAddressOf()))) continue;
            SensorProfileInfo row;
            profile->GetProfileId(&row.id);
            mf::SensorProfileContents contents;
            // A profile whose contents can't be read is still listed with its id, and contents
            // stays empty.
            if (SUCCEEDED(mf::sensor_profile_contents(profile.Get(), &contents))) row.contents = std::move(contents);
            info_.profiles.push_back(std::move(row));
        }
    }

    ComPtr<IMFAttributes> stream_attributes;
    hr = source_->GetStreamAttributes(0, stream_attributes.GetAddressOf());
    if (FAILED(hr)) return failed("GetStreamAttributes", hr);
    stream_attributes->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &info_.stream_id);
    stream_attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &info_.stream_category);
    stream_attributes->GetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, &info_.frame_server_shared);
    stream_attributes->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &info_.frame_source_types);

    // Kept as a member because start() selects the stream and type on this same descriptor and
    // passes it to the source.
    hr = source_->CreatePresentationDescriptor(presentation_.GetAddressOf());
    if (FAILED(hr)) return failed("CreatePresentationDescriptor", hr);
    hr = presentation_->GetStreamDescriptorCount(&info_.stream_count);
    if (FAILED(hr)) return failed("GetStreamDescriptorCount", hr);
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> descriptor;
    hr = presentation_->GetStreamDescriptorByIndex(0, &selected, descriptor.GetAddressOf());
    if (FAILED(hr)) return failed("GetStreamDescriptorByIndex", hr);
    ComPtr<IMFMediaTypeHandler> handler;
    hr = descriptor->GetMediaTypeHandler(handler.GetAddressOf());
    if (FAILED(hr)) return failed("GetMediaTypeHandler", hr);
    DWORD count = 0;
    hr = handler->GetMediaTypeCount(&count);
    if (FAILED(hr)) return failed("GetMediaTypeCount", hr);
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFMediaType> type;
        hr = handler->GetMediaTypeByIndex(i, type.GetAddressOf());
        // Fails instead of skipping the type, because positions in info_.types must equal the
        // handler's indexes: start() uses one number for both.
        if (FAILED(hr)) return failed("GetMediaTypeByIndex", hr);
        info_.types.push_back(describe(type.Get()));
    }
    return {};
}

Status Camera::start(std::size_t type_index, LONG pitch) {
    if (!source_) return Error("the camera is shut down");
    // Checked before the index is narrowed to a DWORD further down.
    if (type_index >= info_.types.size()) {
        return Error("the camera offers no media type " + std::to_string(type_index));
    }
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> descriptor;
    HRESULT hr = presentation_->GetStreamDescriptorByIndex(0, &selected, descriptor.GetAddressOf());
    if (FAILED(hr)) return failed("GetStreamDescriptorByIndex", hr);
    ComPtr<IMFMediaTypeHandler> handler;
    hr = descriptor->GetMediaTypeHandler(handler.GetAddressOf());
    if (FAILED(hr)) return failed("GetMediaTypeHandler", hr);
    ComPtr<IMFMediaType> type;
    hr = handler->GetMediaTypeByIndex(static_cast<DWORD>(type_index), type.GetAddressOf());
    if (FAILED(hr)) return failed("GetMediaTypeByIndex", hr);
    // This changes the stream descriptor inside presentation_, which is how the choice reaches the
    // source in Start.
    hr = handler->SetCurrentMediaType(type.Get());
    if (FAILED(hr)) return failed("SetCurrentMediaType", hr);
    hr = presentation_->SelectStream(0);
    if (FAILED(hr)) return failed("SelectStream", hr);

    // The service's own allocator: every sample comes from its pool.
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    // Pitch 0 takes the platform's allocator, which chooses the row layout itself; any other value
    // asks for buffers with exactly that pitch, for example 768 for rows of 640 bytes.
    hr = pitch == 0 ? MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx,
                                                     reinterpret_cast<void**>(allocator.GetAddressOf()))
                    : mf::create_video_sample_allocator(pitch, allocator.GetAddressOf());
    if (FAILED(hr)) return failed("creating the sample allocator", hr);
    ComPtr<IMFSampleAllocatorControl> control;
    hr = source_.As(&control);
    if (FAILED(hr)) return failed("querying IMFSampleAllocatorControl", hr);
    DWORD input = 0;
    MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_DoesNotAllocate;
    hr = control->GetAllocatorUsage(0, &input, &usage);
    if (FAILED(hr)) return failed("GetAllocatorUsage", hr);
    // The source must declare that it uses a provided allocator; otherwise the one handed over
    // next would have no effect.
    if (usage != MFSampleAllocatorUsage_UsesProvidedAllocator) return Error("the source does not take an allocator");
    hr = control->SetDefaultAllocator(0, allocator.Get());
    if (FAILED(hr)) return failed("SetDefaultAllocator", hr);
    allocator_ = allocator;

    PROPVARIANT position;
    PropVariantInit(&position);
    // The empty position asks for no particular start time, and GUID_NULL selects the default time
    // format.
    hr = source_->Start(presentation_.Get(), &GUID_NULL, &position);
    if (FAILED(hr)) return failed("IMFMediaSource::Start", hr);

    // The stream object is taken from the first MENewStream only. Later starts still wait for that
    // event, which removes it from the pump, but keep the existing stream_ and its running pump.
    if (!stream_) {
        auto event = source_events_->wait_type(MENewStream, kEventLimit);
        if (!event) return std::move(event).error();
        auto object = event_object(event->Get());
        if (!object) return Error("MENewStream carries no stream");
        hr = object->QueryInterface(IID_IMFMediaStream2, reinterpret_cast<void**>(stream_.GetAddressOf()));
        if (FAILED(hr)) return failed("querying IMFMediaStream2", hr);
        hr = stream_events_->start(stream_.Get());
        if (FAILED(hr)) return failed("BeginGetEvent on the stream", hr);
    } else if (auto event = source_events_->wait_type(MENewStream, kEventLimit); !event) {
        return std::move(event).error();
    }
    // Both confirmations are awaited, so a successful return means that stream and source have
    // each reported their start.
    if (auto event = stream_events_->wait_type(MEStreamStarted, kEventLimit); !event) return std::move(event).error();
    if (auto event = source_events_->wait_type(MESourceStarted, kEventLimit); !event) return std::move(event).error();
    // Set last, from the type just started. request_sample() reads both without a lock, so
    // requests on other threads must begin only after start() has returned.
    width_ = info_.types[type_index].width;
    height_ = info_.types[type_index].height;
    return {};
}

Result<ReceivedSample> Camera::request_sample(std::chrono::milliseconds limit) {
    if (!stream_) return Error("the camera has not been started");
    auto token = com::make<Token>();
    if (!token) return Error("out of memory");
    // A borrowed pointer. The token variable holds its reference until this function returns, so
    // no other request can get a token at the same address while this one waits.
    IUnknown* key = token.Get();
    const HRESULT hr = stream_->RequestSample(key);
    if (FAILED(hr)) return failed("RequestSample", hr);
    // Waits for its own token rather than for the next sample, so threads may receive their
    // samples in any order.
    auto event = stream_events_->wait([key](IMFMediaEvent* e) { return carries(e, key); }, limit);
    if (!event) return std::move(event).error().context("waiting for the requested sample");
    auto sample = event_sample(event->Get());
    if (!sample) return Error("MEMediaSample carries no sample");
    ReceivedSample out;
    // Must be filled in before copy_out(), which sizes the picture from them.
    out.width = width_;
    out.height = height_;
    if (auto copied = copy_out(sample.Get(), &out); !copied) return std::move(copied).error();
    return out;
}

Status Camera::stop() {
    if (!source_) return Error("the camera is shut down");
    MF_STREAM_STATE state = MF_STREAM_STATE_STOPPED;
    // Read before Stop, which changes it. Without a stream, or with one already stopped, the state
    // is STOPPED and no MEStreamStopped is awaited; that wait would otherwise run to its limit.
    if (stream_) stream_->GetStreamState(&state);
    const HRESULT hr = source_->Stop();
    if (FAILED(hr)) return failed("IMFMediaSource::Stop", hr);
    if (state != MF_STREAM_STATE_STOPPED) {
        if (auto event = stream_events_->wait_type(MEStreamStopped, kEventLimit); !event) return std::move(event).error();
    }
    if (auto event = source_events_->wait_type(MESourceStopped, kEventLimit); !event) return std::move(event).error();
    // Drops stream events left from this run, such as samples nobody collected, so that the next
    // start begins with none of them.
    stream_events_->clear();
    return {};
}

Status Camera::shutdown() {
    if (shut_down_) return {};
    // Set before the work, so a second call or the destructor does nothing and returns success,
    // even if the first attempt failed.
    shut_down_ = true;
    // Holds the first failure only. Later steps run regardless, so one failing call doesn't keep
    // the rest from being released.
    Status status;
    if (source_) {
        const HRESULT hr = source_->Shutdown();
        if (FAILED(hr)) status = failed("IMFMediaSource::Shutdown", hr);
    }
    // The queues answer their pending callbacks with MF_E_SHUTDOWN; then
    // nothing of the source calls back into this process.
    const bool ended = source_events_->wait_ended(kEventLimit) && (!stream_ || stream_events_->wait_ended(kEventLimit));
    if (status && !ended) status = Error("the camera's event queues did not end after Shutdown");
    source_events_->clear();
    stream_events_->clear();
    // The activator is told only after the source itself was shut down and its queues were given
    // time to end.
    HRESULT hr = activator_->ShutdownObject();
    if (FAILED(hr) && status) status = failed("IMFActivate::ShutdownObject", hr);
    hr = activator_->DetachObject();
    if (FAILED(hr) && status) status = failed("IMFActivate::DetachObject", hr);
    // With these pointers empty, later calls to start(), stop() and request_sample() return an
    // error. The two pumps are kept, so source_events() and stream_events() still refer to live
    // objects.
    stream_.Reset();
    source_.Reset();
    presentation_.Reset();
    allocator_.Reset();
    activator_.Reset();
    return status;
}

}  // namespace vantorel::camera_host
