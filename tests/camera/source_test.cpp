// The camera's media source and stream driven directly: the events of start
// and stop, shutdown, the allocator hand-over, state changes and samples.
#include "camera/factory.hpp"
#include "platform/mf/mfapi.hpp"
#include "tests/support/camera_pictures.hpp"
#include "tests/support/com_leak_check.hpp"
#include "tests/support/section_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vantorel {
namespace {

using com::ComPtr;

// Gets another interface of an object, with the reference that QueryInterface adds owned by the
// returned pointer. A refusal is recorded as a failure without ending the test, so the caller
// carries on. The object must not be null.
template <class T>
ComPtr<T> query(IUnknown* object) {
    ComPtr<T> out;
    EXPECT_EQ(object->QueryInterface(com::uuidof<T>(), reinterpret_cast<void**>(out.GetAddressOf())), S_OK);
    return out;
}

// An allocator that passes every call to a real one and counts the set-ups;
// or one that answers AllocateSample with success and no sample.
class SpyAllocator final : public com::Object<IMFVideoSampleAllocatorEx> {
public:
    explicit SpyAllocator(bool gives_nothing = false) : gives_nothing_(gives_nothing) {
        MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, reinterpret_cast<void**>(real_.GetAddressOf()));
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        // IUnknown is answered from one fixed base, because COM tells objects apart by that
        // pointer and the token test compares it.
        return com::query_table(riid, ppv,
                                {com::entry<IMFVideoSampleAllocatorEx>(this), com::entry<IMFVideoSampleAllocator>(this),
                                 com::entry<IUnknown, IMFVideoSampleAllocatorEx>(this)});
    }
    HRESULT SetDirectXManager(IUnknown* manager) noexcept override { return real_->SetDirectXManager(manager); }
    HRESULT UninitializeSampleAllocator() noexcept override {
        // Counted before the call is passed on, so a call that the real allocator refuses counts
        // too.
        ++uninitialized;
        return real_->UninitializeSampleAllocator();
    }
    HRESULT InitializeSampleAllocator(DWORD count, IMFMediaType* type) noexcept override {
        ++initialized;
        return real_->InitializeSampleAllocator(count, type);
    }
    HRESULT InitializeSampleAllocatorEx(DWORD initial, DWORD maximum, IMFAttributes* attributes,
                                        IMFMediaType* type) noexcept override {
        // Shares its counter with the plain form, so a test sees one set-up whichever of the two
        // the stream calls.
        ++initialized;
        return real_->InitializeSampleAllocatorEx(initial, maximum, attributes, type);
    }
    HRESULT AllocateSample(IMFSample** sample) noexcept override {
        if (gives_nothing_) {
            *sample = nullptr;
            return S_OK;
        }
        return real_->AllocateSample(sample);
    }

    std::atomic<int> initialized{0};
    std::atomic<int> uninitialized{0};

private:
    // Being private, it keeps a spy off the stack and out of a plain delete; the tests create
    // theirs with com::make.
    ~SpyAllocator() override = default;
    const bool gives_nothing_;
    // The pool behind the spy: its limits and error codes are the ones the stream sees, except for
    // AllocateSample on a spy that gives nothing.
    ComPtr<IMFVideoSampleAllocatorEx> real_;
};

// Removes the queued events and returns their types in order, so each call shows only what was
// queued since the last one. It never waits and stops at the first result other than S_OK; a queue
// that is empty and one that is shut down therefore look the same here. With `kept`, the events
// themselves are appended as well.
std::vector<MediaEventType> drain(IMFMediaEventGenerator* generator, std::vector<ComPtr<IMFMediaEvent>>* kept = nullptr) {
    std::vector<MediaEventType> types;
    ComPtr<IMFMediaEvent> event;
    while (generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()) == S_OK) {
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        types.push_back(type);
        if (kept) kept->push_back(event);
    }
    return types;
}

// Gives null if the event has no value or its value is not an object. Otherwise the result holds a
// reference of its own, so the sample can outlive the event.
ComPtr<IMFSample> sample_of(IMFMediaEvent* event) {
    com::PropVariant value;
    if (FAILED(event->GetValue(&value)) || value->vt != VT_UNKNOWN) return nullptr;
    return query<IMFSample>(value->punkVal);
}

// The picture of a sample, packed, whatever the buffer's pitch.
testing::Picture picture_of(IMFSample* sample, UINT32 width, UINT32 height) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    auto picture = query<IMF2DBuffer2>(buffer.Get());
    BYTE *scanline0 = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    EXPECT_EQ(picture->Lock2DSize(MF2DBuffer_LockFlags_Read, &scanline0, &pitch, &start, &length), S_OK);
    // NV12 has `height` rows of luma and half as many of interleaved chroma, all `width` bytes
    // wide: 640 × 360 gives 540 rows, 345,600 bytes.
    testing::Picture out(std::size_t{width} * (height + height / 2));
    for (std::size_t r = 0; r < height + height / 2; ++r) {
        // The row number is made signed so that a negative pitch steps backwards from the top row:
        // with a pitch of -1280, row 2 starts 2560 bytes before scanline0.
        std::memcpy(out.data() + r * width, scanline0 + static_cast<std::ptrdiff_t>(r) * pitch, width);
    }
    picture->Unlock2D();
    return out;
}

using Types = std::vector<MediaEventType>;

// Gives each test a source that is not started and an allocator not yet handed over; a test calls
// start() for both, or give_allocator() and its own Start to watch the first events. The base
// class's SetUp runs first and its TearDown last, so the fixture's COM objects are made and
// released between the two.
class CameraSource : public testing::ComLeakCheck {
protected:
    void SetUp() override {
        testing::ComLeakCheck::SetUp();
        ComPtr<IMFActivate> activator;
        ASSERT_EQ(wincam::create_activator(section_, IID_IMFActivate, reinterpret_cast<void**>(activator.GetAddressOf())),
                  S_OK);
        ASSERT_EQ(activator->ActivateObject(IID_IMFMediaSourceEx, reinterpret_cast<void**>(source_.GetAddressOf())),
                  S_OK);
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(source_->GetStreamAttributes(0, attributes.GetAddressOf()), S_OK);
        // The object returned for the stream's attributes is the stream itself, so tests can reach
        // it before any start has announced it.
        stream_ = query<IMFMediaStream2>(attributes.Get());
        allocator_ = com::make<SpyAllocator>();
    }
    void TearDown() override {
        // Media Foundation wants a source shut down before its last release. The check is for a
        // SetUp that failed early, since TearDown runs even then; after a test that has shut the
        // source down itself, the repeated call's error is ignored.
        if (source_) source_->Shutdown();
        source_.Reset();
        stream_.Reset();
        allocator_.Reset();
        (void)section::remove(section_);
        testing::ComLeakCheck::TearDown();
    }

    // Hands stream 0 the given allocator, or the fixture's spy when given null. The ASSERT leaves
    // only this helper, so after a failure the test still goes on.
    void give_allocator(IUnknown* allocator = nullptr) {
        ASSERT_EQ(query<IMFSampleAllocatorControl>(source_.Get())
                      ->SetDefaultAllocator(0, allocator ? allocator : static_cast<IUnknown*>(allocator_.Get())),
                  S_OK);
    }

    // A presentation with stream 0 selected (or not) at media type `type`.
    ComPtr<IMFPresentationDescriptor> presentation(bool selected = true, DWORD type = 0) {
        ComPtr<IMFPresentationDescriptor> pd;
        EXPECT_EQ(source_->CreatePresentationDescriptor(pd.GetAddressOf()), S_OK);
        BOOL was = FALSE;
        ComPtr<IMFStreamDescriptor> sd;
        EXPECT_EQ(pd->GetStreamDescriptorByIndex(0, &was, sd.GetAddressOf()), S_OK);
        ComPtr<IMFMediaTypeHandler> handler;
        EXPECT_EQ(sd->GetMediaTypeHandler(handler.GetAddressOf()), S_OK);
        ComPtr<IMFMediaType> chosen;
        EXPECT_EQ(handler->GetMediaTypeByIndex(type, chosen.GetAddressOf()), S_OK);
        // The choice made on this descriptor is what Start reads. Index 0 is 1920 × 1080, 1 is
        // 1280 × 720 and 2 is 640 × 360, as the pictures compared in the tests show.
        EXPECT_EQ(handler->SetCurrentMediaType(chosen.Get()), S_OK);
        EXPECT_EQ(selected ? pd->SelectStream(0) : pd->DeselectStream(0), S_OK);
        return pd;
    }

    // The allocator has to be in place first, as starting the stream sets it up. The start events
    // are thrown away, so a test that begins with this sees only the events of its own calls.
    void start(DWORD type = 0) {
        give_allocator();
        ASSERT_EQ(source_->Start(presentation(true, type).Get(), nullptr, nullptr), S_OK);
        drain(source_.Get());
        drain(stream_.Get());
    }

    // Also answers after shutdown. If the query fails, a failure is recorded and the value reads
    // as stopped.
    MF_STREAM_STATE state() {
        MF_STREAM_STATE value = MF_STREAM_STATE_STOPPED;
        EXPECT_EQ(stream_->GetStreamState(&value), S_OK);
        return value;
    }

    // Requests one sample and takes it from the stream's events.
    ComPtr<IMFSample> one_sample(IUnknown* token = nullptr) {
        // The event must be queued by the time RequestSample returns, because drain does not wait.
        // The stream's queue must be empty beforehand: a leftover event would fail the comparison
        // and could be taken for the sample.
        EXPECT_EQ(stream_->RequestSample(token), S_OK);
        std::vector<ComPtr<IMFMediaEvent>> events;
        EXPECT_EQ(drain(stream_.Get(), &events), Types{MEMediaSample});
        return events.empty() ? nullptr : sample_of(events[0].Get());
    }

    // A name of its own for each test keeps them apart. No test here writes frames to the section,
    // so the pictures compared are the placeholder.
    std::string section_ = testing::unique_section_name();
    ComPtr<IMFMediaSourceEx> source_;
    ComPtr<IMFMediaStream2> stream_;
    ComPtr<SpyAllocator> allocator_;
};

TEST_F(CameraSource, AFirstStartAnnouncesTheStreamAndRunsAtTheChosenType) {
    give_allocator();
    // The clock is read on both sides of Start, so the time carried by MESourceStarted can be
    // checked against a window without knowing it exactly.
    const MFTIME before = MFGetSystemTime();
    // An empty start position is accepted just like the null pointer the other tests pass.
    PROPVARIANT empty;
    PropVariantInit(&empty);
    ASSERT_EQ(source_->Start(presentation(true, 2).Get(), nullptr, &empty), S_OK);
    const MFTIME after = MFGetSystemTime();

    std::vector<ComPtr<IMFMediaEvent>> events;
    EXPECT_EQ(drain(source_.Get(), &events), (Types{MENewStream, MESourceStarted}));
    EXPECT_EQ(drain(stream_.Get()), Types{MEStreamStarted});
    ASSERT_EQ(events.size(), 2u);
    com::PropVariant stream, time;
    ASSERT_EQ(events[0]->GetValue(&stream), S_OK);
    ASSERT_EQ(stream->vt, VT_UNKNOWN);
    // Both sides are asked for IUnknown first, because only that pointer is sure to be the same
    // for one COM object; two other interface pointers may differ.
    EXPECT_EQ(query<IUnknown>(stream->punkVal).Get(), query<IUnknown>(stream_.Get()).Get());
    ASSERT_EQ(events[1]->GetValue(&time), S_OK);
    ASSERT_EQ(time->vt, VT_I8);
    EXPECT_GE(time->hVal.QuadPart, before);
    EXPECT_LE(time->hVal.QuadPart, after);
    EXPECT_EQ(state(), MF_STREAM_STATE_RUNNING);
    EXPECT_EQ(allocator_->initialized, 1);

    auto sample = one_sample();
    ASSERT_TRUE(sample);
    // The size proves that type 2 was taken from the descriptor, not the first type in the list.
    EXPECT_EQ(picture_of(sample.Get(), 640, 360), testing::placeholder(640, 360));
}

TEST_F(CameraSource, StartTakesOnlyTheDefaultTimeFormat) {
    give_allocator();
    EXPECT_EQ(source_->Start(nullptr, nullptr, nullptr), E_POINTER);
    // Any GUID other than GUID_NULL would do; this one is well formed but names no time format.
    const GUID other = MFMediaType_Video;
    EXPECT_EQ(source_->Start(presentation().Get(), &other, nullptr), E_INVALIDARG);
    // A refused start leaves no trace: no event is queued, and the good start below still
    // announces the stream as new.
    EXPECT_TRUE(drain(source_.Get()).empty());
    EXPECT_EQ(source_->Start(presentation().Get(), &GUID_NULL, nullptr), S_OK);
    EXPECT_EQ(drain(source_.Get()), (Types{MENewStream, MESourceStarted}));
}

// A second start on a running stream neither announces it again nor restarts it, so the stream's
// own queue stays empty.
TEST_F(CameraSource, StartingAgainOnlyAnnouncesTheSource) {
    start();
    ASSERT_EQ(source_->Start(presentation().Get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(drain(source_.Get()), Types{MESourceStarted});
    EXPECT_TRUE(drain(stream_.Get()).empty());
    EXPECT_EQ(state(), MF_STREAM_STATE_RUNNING);
}

TEST_F(CameraSource, StartingWithTheStreamDeselectedStopsIt) {
    start();
    ASSERT_EQ(source_->Start(presentation(false).Get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(drain(stream_.Get()), Types{MEStreamStopped});
    // The source counts as started even though its only stream has just been stopped.
    EXPECT_EQ(drain(source_.Get()), Types{MESourceStarted});
    EXPECT_EQ(state(), MF_STREAM_STATE_STOPPED);
}

TEST_F(CameraSource, StopAnnouncesTheSourceStoppedEvenWhenStopped) {
    start();
    ASSERT_EQ(source_->Stop(), S_OK);
    EXPECT_EQ(drain(stream_.Get()), Types{MEStreamStopped});
    EXPECT_EQ(drain(source_.Get()), Types{MESourceStopped});
    // Stopping the stream also takes down the allocator's pool, so samples need a new start.
    EXPECT_EQ(allocator_->uninitialized, 1);
    ASSERT_EQ(source_->Stop(), S_OK);
    EXPECT_TRUE(drain(stream_.Get()).empty());
    // Each Stop is answered by the source, while the stream speaks only when its state really
    // changes.
    EXPECT_EQ(drain(source_.Get()), Types{MESourceStopped});
    EXPECT_EQ(source_->Pause(), MF_E_INVALID_STATE_TRANSITION);
}

TEST_F(CameraSource, ShutdownIsFinal) {
    start();
    // Made before the shutdown, because the source hands out no descriptors afterwards; Start must
    // be refused for the shutdown and not for a missing argument.
    const auto kept = presentation();
    ASSERT_EQ(source_->Shutdown(), S_OK);
    EXPECT_EQ(source_->Shutdown(), MF_E_SHUTDOWN);
    EXPECT_EQ(source_->Start(kept.Get(), nullptr, nullptr), MF_E_SHUTDOWN);

    ComPtr<IMFMediaEvent> event;
    ComPtr<IMFPresentationDescriptor> pd;
    EXPECT_EQ(source_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()), MF_E_SHUTDOWN);
    EXPECT_EQ(source_->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(source_->CreatePresentationDescriptor(pd.GetAddressOf()), MF_E_SHUTDOWN);
    EXPECT_EQ(source_->Stop(), MF_E_SHUTDOWN);
    // What only describes the source still answers after shutdown: its characteristics, its
    // attributes and its use of allocators.
    DWORD characteristics = 0;
    EXPECT_EQ(source_->GetCharacteristics(&characteristics), S_OK);
    EXPECT_EQ(characteristics, MFMEDIASOURCE_IS_LIVE);
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(source_->GetSourceAttributes(attributes.GetAddressOf()), S_OK);
    EXPECT_EQ(source_->GetStreamAttributes(0, attributes.ReleaseAndGetAddressOf()), S_OK);
    DWORD input = 9;
    MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_DoesNotAllocate;
    EXPECT_EQ(query<IMFSampleAllocatorControl>(source_.Get())->GetAllocatorUsage(0, &input, &usage), S_OK);

    ComPtr<IMFMediaSource> parent;
    ComPtr<IMFStreamDescriptor> descriptor;
    EXPECT_EQ(stream_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()), MF_E_SHUTDOWN);
    EXPECT_EQ(stream_->GetMediaSource(parent.GetAddressOf()), MF_E_SHUTDOWN);
    EXPECT_EQ(stream_->GetStreamDescriptor(descriptor.GetAddressOf()), MF_E_SHUTDOWN);
    EXPECT_EQ(stream_->RequestSample(nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(stream_->SetStreamState(MF_STREAM_STATE_STOPPED), MF_E_SHUTDOWN);
    // Shutdown does not touch the stored state: start() left it running, and the refused change
    // above has not altered it.
    EXPECT_EQ(state(), MF_STREAM_STATE_RUNNING);
    // Starts at 7 so that the expected 0 can only come from the call.
    UINT32 id = 7;
    EXPECT_EQ(query<IMFAttributes>(stream_.Get())->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &id), S_OK);
    EXPECT_EQ(id, 0u);
    // The allocator hand-over keeps answering; the stream cannot start.
    give_allocator();
    EXPECT_EQ(stream_->SetStreamState(MF_STREAM_STATE_STOPPED), MF_E_SHUTDOWN);
}

TEST_F(CameraSource, AttributesServicesAndTheAllocatorHandOver) {
    ComPtr<IMFAttributes> first, second;
    EXPECT_EQ(source_->GetStreamAttributes(1, first.GetAddressOf()), E_INVALIDARG);
    ASSERT_EQ(source_->GetStreamAttributes(0, first.GetAddressOf()), S_OK);
    ASSERT_EQ(source_->GetStreamAttributes(0, second.GetAddressOf()), S_OK);
    // Repeated calls return the same object, not copies.
    EXPECT_EQ(first.Get(), second.Get());
    GUID category{};
    UINT32 shared = 0, types = 0, count = 0;
    EXPECT_EQ(first->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
    EXPECT_EQ(category, PINNAME_VIDEO_CAPTURE);
    EXPECT_EQ(first->GetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, &shared), S_OK);
    EXPECT_EQ(shared, 1u);
    EXPECT_EQ(first->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &types), S_OK);
    EXPECT_EQ(types, 1u);
    EXPECT_EQ(first->GetCount(&count), S_OK);
    // Three of the four are read above; ShutdownIsFinal reads the stream ID.
    EXPECT_EQ(count, 4u);

    auto control = query<IMFSampleAllocatorControl>(source_.Get());
    EXPECT_EQ(control->SetDefaultAllocator(1, allocator_.Get()), E_INVALIDARG);
    EXPECT_EQ(control->SetDefaultAllocator(0, nullptr), E_POINTER);
    // The attributes are a valid object but no allocator, so this reaches the interface check and
    // not the null check.
    EXPECT_EQ(control->SetDefaultAllocator(0, first.Get()), E_NOINTERFACE);
    DWORD input = 0;
    MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_DoesNotAllocate;
    // Unlike SetDefaultAllocator, this does not check the stream number: 5 is accepted and comes
    // back as the input number, although only stream 0 exists.
    EXPECT_EQ(control->GetAllocatorUsage(5, &input, &usage), S_OK);
    EXPECT_EQ(input, 5u);
    EXPECT_EQ(usage, MFSampleAllocatorUsage_UsesProvidedAllocator);
    EXPECT_EQ(control->GetAllocatorUsage(5, nullptr, &usage), E_POINTER);

    void* service = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(query<IMFGetService>(source_.Get())->GetService(GUID_NULL, IID_IUnknown, &service),
              MF_E_UNSUPPORTED_SERVICE);
    EXPECT_EQ(source_->SetD3DManager(nullptr), S_OK);
    // Source and stream both answer the kernel streaming calls, but know no property, method or
    // event set. An error is expected here, not a missing interface.
    for (IUnknown* object : {static_cast<IUnknown*>(source_.Get()), static_cast<IUnknown*>(stream_.Get())}) {
        auto ks = query<IKsControl>(object);
        KSPROPERTY property{};
        ULONG returned = 0;
        EXPECT_EQ(ks->KsProperty(&property, sizeof property, nullptr, 0, &returned),
                  HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
        EXPECT_EQ(ks->KsMethod(&property, sizeof property, nullptr, 0, &returned),
                  HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
        EXPECT_EQ(ks->KsEvent(&property, sizeof property, nullptr, 0, &returned),
                  HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    }
}

TEST_F(CameraSource, RequestingASampleNeedsAnAllocator) {
    // The source was neither started nor given an allocator. The code differs from the
    // MF_E_NOT_INITIALIZED that a stopped stream with an allocator returns.
    EXPECT_EQ(stream_->RequestSample(nullptr), MF_E_SHUTDOWN);
    EXPECT_TRUE(drain(stream_.Get()).empty());
}

TEST_F(CameraSource, SamplesCarryTheirTokenTimeAndDuration) {
    start(1);
    auto token = com::make<SpyAllocator>();  // any object will do
    const MFTIME before = MFGetSystemTime();
    auto with = one_sample(token.Get());
    auto without = one_sample();
    const MFTIME after = MFGetSystemTime();
    ASSERT_TRUE(with && without);

    ComPtr<IUnknown> carried;
    ASSERT_EQ(with->GetUnknown(MFSampleExtension_Token, IID_IUnknown, reinterpret_cast<void**>(carried.GetAddressOf())),
              S_OK);
    // The token must come back as the very object passed in, compared by its IUnknown.
    EXPECT_EQ(carried.Get(), query<IUnknown>(token.Get()).Get());
    // A null token leaves the attribute out altogether instead of storing an empty one.
    EXPECT_EQ(without->GetUnknown(MFSampleExtension_Token, IID_IUnknown,
                                  reinterpret_cast<void**>(carried.ReleaseAndGetAddressOf())),
              MF_E_ATTRIBUTENOTFOUND);
    LONGLONG first = 0, second = 0, duration = 0;
    EXPECT_EQ(with->GetSampleTime(&first), S_OK);
    EXPECT_EQ(without->GetSampleTime(&second), S_OK);
    // The times must lie in order inside the window; equal values pass, since the clock may not
    // advance between two calls.
    EXPECT_LE(before, first);
    EXPECT_LE(first, second);
    EXPECT_LE(second, after);
    for (auto* sample : {with.Get(), without.Get()}) {
        EXPECT_EQ(sample->GetSampleDuration(&duration), S_OK);
        // Media Foundation counts in units of 100 ns, so this is one frame at 30 per second:
        // 10,000,000 / 30, rounded down.
        EXPECT_EQ(duration, 333'333);
    }
}

TEST_F(CameraSource, StreamStateChanges) {
    give_allocator();
    struct Step {
        MF_STREAM_STATE to;
        HRESULT result;
        Types events;
        MF_STREAM_STATE after;
    };
    // The steps share one stream, so each begins in the state the one before left and their order
    // matters. Pausing is refused from stopped but works from running. The value 3 lies just past
    // the enum's last state and is refused without any change.
    const Step steps[] = {
        {MF_STREAM_STATE_PAUSED, MF_E_INVALID_STATE_TRANSITION, {}, MF_STREAM_STATE_STOPPED},
        {MF_STREAM_STATE_STOPPED, S_OK, {}, MF_STREAM_STATE_STOPPED},
        {static_cast<MF_STREAM_STATE>(3), MF_E_INVALID_STATE_TRANSITION, {}, MF_STREAM_STATE_STOPPED},
        {MF_STREAM_STATE_RUNNING, S_OK, {MEStreamStarted}, MF_STREAM_STATE_RUNNING},
        {MF_STREAM_STATE_PAUSED, S_OK, {}, MF_STREAM_STATE_PAUSED},
        {MF_STREAM_STATE_RUNNING, S_OK, {MEStreamStarted}, MF_STREAM_STATE_RUNNING},
        {MF_STREAM_STATE_STOPPED, S_OK, {MEStreamStopped}, MF_STREAM_STATE_STOPPED},
    };
    int index = 0;
    for (const auto& step : steps) {
        // Names the step in a failure message, as the checks are the same lines for every step.
        SCOPED_TRACE(index++);
        EXPECT_EQ(stream_->SetStreamState(step.to), step.result);
        EXPECT_EQ(drain(stream_.Get()), step.events);
        EXPECT_EQ(state(), step.after);
    }
    // Each start sets the allocator up anew, the pause in between included.
    EXPECT_EQ(allocator_->initialized, 2);
    // Only the last step counts here: pausing keeps the pool, and stopping a stream that is
    // already stopped does not reach the allocator.
    EXPECT_EQ(allocator_->uninitialized, 1);
}

TEST_F(CameraSource, WhileStoppedTheAllocatorRefusesAndWhilePausedItServes) {
    start();
    ASSERT_EQ(stream_->SetStreamState(MF_STREAM_STATE_PAUSED), S_OK);
    // A paused stream still serves requests, because its allocator stays set up.
    EXPECT_TRUE(one_sample());
    ASSERT_EQ(stream_->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
    drain(stream_.Get());
    // The allocator is still the stream's own, but its pool was taken down by the stop, so the
    // error is about set-up.
    EXPECT_EQ(stream_->RequestSample(nullptr), MF_E_NOT_INITIALIZED);
    EXPECT_TRUE(drain(stream_.Get()).empty());
}

TEST_F(CameraSource, AFullPoolFailsTheRequestAndQueuesNothing) {
    start(2);
    std::vector<ComPtr<IMFSample>> held;
    // The pool has ten samples, and holding on to each keeps its buffer out of the pool, so the
    // eleventh request finds nothing.
    for (int i = 0; i < 10; ++i) held.push_back(one_sample());
    EXPECT_EQ(stream_->RequestSample(nullptr), MF_E_SAMPLEALLOCATOR_EMPTY);
    EXPECT_TRUE(drain(stream_.Get()).empty());
    // This was the last reference to that sample, as one_sample's events are already gone; its
    // buffer returns to the pool and the next request works.
    held.pop_back();
    EXPECT_TRUE(one_sample());
}

// An allocator that succeeds without a sample delivers nothing: a failure,
// not S_OK.
TEST_F(CameraSource, AnAllocatorGivingNoSampleFailsTheRequest) {
    auto empty = com::make<SpyAllocator>(true);
    give_allocator(empty.Get());
    // Starts the stream directly, without the source's Start. The set-up still succeeds, because
    // this spy passes it to its real allocator.
    ASSERT_EQ(stream_->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
    drain(stream_.Get());
    EXPECT_EQ(stream_->RequestSample(nullptr), E_POINTER);
    EXPECT_TRUE(drain(stream_.Get()).empty());
}

// Buffers with 2048-byte rows: the 128 bytes after each 1920-byte row keep
// what the buffer held.
TEST_F(CameraSource, PaddedRowsKeepTheirPadding) {
    ComPtr<IMFVideoSampleAllocatorEx> padded;
    // The first argument sets the bytes from one row to the next, 2048 here for a picture 1920
    // wide.
    ASSERT_EQ(mf::create_video_sample_allocator(2048, padded.GetAddressOf()), S_OK);
    give_allocator(padded.Get());
    // The start sets up the pool, which the direct AllocateSample calls below depend on.
    ASSERT_EQ(source_->Start(presentation(true, 0).Get(), nullptr, nullptr), S_OK);
    drain(source_.Get());
    drain(stream_.Get());
    {
        // Mark every buffer of the pool.
        std::vector<ComPtr<IMFSample>> all(10);
        // All ten are held at once so that no buffer is handed out twice and none is left
        // unmarked. The enclosing block then ends and returns them, since the request below needs
        // a free one.
        for (auto& sample : all) {
            ASSERT_EQ(padded->AllocateSample(sample.GetAddressOf()), S_OK);
            ComPtr<IMFMediaBuffer> buffer;
            ASSERT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
            BYTE *scanline0 = nullptr, *start = nullptr;
            LONG pitch = 0;
            DWORD length = 0;
            auto picture = query<IMF2DBuffer2>(buffer.Get());
            ASSERT_EQ(picture->Lock2DSize(MF2DBuffer_LockFlags_Write, &scanline0, &pitch, &start, &length), S_OK);
            EXPECT_EQ(pitch, 2048);
            // The 1620 rows are 1080 of luma and 540 of chroma, padding included in each:
            // 3,317,760 bytes.
            EXPECT_EQ(length, 2048u * 1620u);
            std::memset(start, 0x5A, length);
            picture->Unlock2D();
        }
    }
    auto sample = one_sample();
    ASSERT_TRUE(sample);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    auto picture = query<IMF2DBuffer2>(buffer.Get());
    BYTE *scanline0 = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    ASSERT_EQ(picture->Lock2DSize(MF2DBuffer_LockFlags_Read, &scanline0, &pitch, &start, &length), S_OK);
    const auto expected = testing::placeholder(1920, 1080);
    for (std::size_t row = 0; row < 1620; ++row) {
        // The rows are 2048 bytes apart in the buffer but 1920 in the packed picture: row 2 is at
        // 4096 in one and 3840 in the other.
        ASSERT_EQ(std::memcmp(scanline0 + row * 2048, expected.data() + row * 1920, 1920), 0) << "row " << row;
        // Bytes 1920 to 2047 of each row must still hold the mark; copying whole rows of 2048
        // bytes would overwrite it.
        ASSERT_TRUE(std::all_of(scanline0 + row * 2048 + 1920, scanline0 + (row + 1) * 2048,
                                [](BYTE b) { return b == 0x5A; }))
            << "row " << row;
    }
    picture->Unlock2D();
}

// Rows that run backwards in memory get the picture the right way up.
TEST_F(CameraSource, BottomUpBuffersGetThePictureUpright) {
    ComPtr<IMFVideoSampleAllocatorEx> bottom_up;
    // A negative pitch puts the top row last in memory. Its size equals the width, so there is no
    // padding here.
    ASSERT_EQ(mf::create_video_sample_allocator(-1280, bottom_up.GetAddressOf()), S_OK);
    give_allocator(bottom_up.Get());
    ASSERT_EQ(source_->Start(presentation(true, 1).Get(), nullptr, nullptr), S_OK);
    drain(source_.Get());
    drain(stream_.Get());
    auto sample = one_sample();
    ASSERT_TRUE(sample);
    // picture_of follows the signed pitch from the top row, so a camera that wrote the rows in
    // memory order would show up as a flipped picture.
    EXPECT_EQ(picture_of(sample.Get(), 1280, 720), testing::placeholder(1280, 720));
}

}  // namespace
}  // namespace vantorel
