// Media Foundation objects: descriptors, the event queue, sensor profiles,
// samples, 2D buffers and the sample allocator. Every test ends with no
// object left alive.
#include "tests/support/com_leak_check.hpp"

#include "platform/mf/mfapi.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace vantorel {
namespace {

using com::ComPtr;
using namespace std::chrono_literals;

using PlatformMfObjects = testing::ComLeakCheck;

// Builds a new object on each call, so two calls with the same size give types that are equal in
// content but differ in address; the stream descriptor test relies on that. No stride is set here;
// a test that wants one adds it. EXPECT is used because gtest's ASSERT macros need a function that
// returns void.
ComPtr<IMFMediaType> nv12_type(UINT32 width, UINT32 height) {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    return type;
}

TEST_F(PlatformMfObjects, StreamDescriptorOffersItsTypes) {
    ComPtr<IMFMediaType> types[] = {nv12_type(1920, 1080), nv12_type(640, 360)};
    // Borrowed pointers: the ComPtr array above keeps the types alive.
    IMFMediaType* raw[] = {types[0].Get(), types[1].Get()};
    ComPtr<IMFStreamDescriptor> stream;
    ASSERT_EQ(MFCreateStreamDescriptor(7, 2, raw, stream.GetAddressOf()), S_OK);
    // An empty type list is refused. ReleaseAndGetAddressOf drops the first descriptor before the
    // call, so the stream has to be created again for the rest of the test.
    EXPECT_EQ(MFCreateStreamDescriptor(0, 0, raw, stream.ReleaseAndGetAddressOf()), E_INVALIDARG);
    ASSERT_EQ(MFCreateStreamDescriptor(7, 2, raw, stream.ReleaseAndGetAddressOf()), S_OK);

    DWORD id = 0;
    EXPECT_EQ(stream->GetStreamIdentifier(&id), S_OK);
    EXPECT_EQ(id, 7u);
    ComPtr<IMFMediaTypeHandler> handler, again;
    ASSERT_EQ(stream->GetMediaTypeHandler(handler.GetAddressOf()), S_OK);
    ASSERT_EQ(stream->GetMediaTypeHandler(again.GetAddressOf()), S_OK);
    // Both requests must yield one handler, so a current type set through either pointer is the
    // stream's current type.
    EXPECT_EQ(handler.Get(), again.Get());

    DWORD count = 0;
    EXPECT_EQ(handler->GetMediaTypeCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(handler->GetMediaTypeByIndex(1, type.GetAddressOf()), S_OK);
    EXPECT_EQ(type.Get(), types[1].Get());
    // With two types the valid indexes are 0 and 1; an index equal to the count already ends the
    // enumeration.
    EXPECT_EQ(handler->GetMediaTypeByIndex(2, type.ReleaseAndGetAddressOf()), MF_E_NO_MORE_TYPES);
    // Nothing is current until a type has been set: the handler does not fall back to the first
    // type in its list.
    EXPECT_EQ(handler->GetCurrentMediaType(type.ReleaseAndGetAddressOf()), MF_E_NOT_INITIALIZED);

    // 1280x720 matches neither offered size, so it is refused and the current type stays unset.
    EXPECT_EQ(handler->SetCurrentMediaType(nv12_type(1280, 720).Get()), MF_E_INVALIDMEDIATYPE);
    // A separate object equal to types[1]. Its acceptance shows that types are matched by content,
    // while the pointer check below shows that the handler then returns the caller's object and
    // not its own list entry.
    auto same_as_second = nv12_type(640, 360);
    EXPECT_EQ(handler->SetCurrentMediaType(same_as_second.Get()), S_OK);
    EXPECT_EQ(handler->GetCurrentMediaType(type.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(type.Get(), same_as_second.Get());
    GUID major{};
    EXPECT_EQ(handler->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);
}

TEST_F(PlatformMfObjects, PresentationDescriptorSelectionAndClone) {
    auto type = nv12_type(1920, 1080);
    IMFMediaType* raw = type.Get();
    ComPtr<IMFStreamDescriptor> stream;
    ASSERT_EQ(MFCreateStreamDescriptor(0, 1, &raw, stream.GetAddressOf()), S_OK);
    // The creation call takes an array of descriptors; the address of this one pointer serves as
    // an array of length one.
    IMFStreamDescriptor* streams = stream.Get();
    ComPtr<IMFPresentationDescriptor> pd;
    ASSERT_EQ(MFCreatePresentationDescriptor(1, &streams, pd.GetAddressOf()), S_OK);

    // Starts as TRUE so that the check for FALSE proves the call wrote to it.
    BOOL selected = TRUE;
    ComPtr<IMFStreamDescriptor> got;
    ASSERT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, got.GetAddressOf()), S_OK);
    EXPECT_FALSE(selected) << "streams start deselected";
    EXPECT_EQ(got.Get(), stream.Get());
    // With one stream, index 1 is just past the end. Lookup and selection both answer
    // E_INVALIDARG, unlike the type handler, which has its own code for running out of types.
    EXPECT_EQ(pd->GetStreamDescriptorByIndex(1, &selected, got.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(pd->SelectStream(1), E_INVALIDARG);

    ASSERT_EQ(pd->SelectStream(0), S_OK);
    // Set before cloning, to show that attributes travel with the clone. Any UINT32 attribute
    // would serve here.
    pd->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 5);
    ComPtr<IMFPresentationDescriptor> clone;
    ASSERT_EQ(pd->Clone(clone.GetAddressOf()), S_OK);
    ASSERT_EQ(clone->GetStreamDescriptorByIndex(0, &selected, got.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(selected);
    EXPECT_EQ(got.Get(), stream.Get()) << "a clone shares the stream descriptors";
    UINT32 value = 0;
    EXPECT_EQ(clone->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &value), S_OK);
    EXPECT_EQ(value, 5u);

    // Selection is per descriptor even though the stream objects are shared: deselecting in the
    // clone must leave the original selected.
    ASSERT_EQ(clone->DeselectStream(0), S_OK);
    ASSERT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, got.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(selected) << "the original keeps its own selection";
}

// Records what the queue hands a BeginGetEvent subscriber.
class Subscriber final : public com::Object<IMFAsyncCallback> {
public:
    // Takes no reference, so the queue must outlive every callback that can still reach this
    // object.
    explicit Subscriber(IMFMediaEventQueue* queue) : queue_(queue) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        return com::query_table(riid, ppv, {com::entry<IMFAsyncCallback>(this), com::entry<IUnknown, IMFAsyncCallback>(this)});
    }
    // E_NOTIMPL is the accepted answer for a callback that is content with the default flags and
    // work queue.
    HRESULT GetParameters(DWORD*, DWORD*) noexcept override { return E_NOTIMPL; }
    // Completes the request with EndGetEvent and records the outcome. On failure, such as
    // shutdown, the event stays empty and the type remains MEUnknown. The queue is called before
    // the mutex is taken, so no lock is held across that call. The result is S_OK even then,
    // because the error is kept in the outcome for the test to check.
    HRESULT Invoke(IMFAsyncResult* result) noexcept override {
        ComPtr<IMFMediaEvent> event;
        const HRESULT hr = queue_->EndGetEvent(result, event.GetAddressOf());
        MediaEventType type = MEUnknown;
        if (event) event->GetType(&type);
        std::lock_guard lock(mutex_);
        outcomes_.push_back({hr, type, std::this_thread::get_id(), result->GetStateNoAddRef()});
        changed_.notify_all();
        return S_OK;
    }

    struct Outcome {
        HRESULT hr;
        MediaEventType type;
        std::thread::id thread;
        // Kept without a reference and meant for comparing addresses; the test must hold the
        // object if it wants to use it.
        IUnknown* state;
    };
    // Waits until at least n outcomes exist and returns a copy, so the caller can read it without
    // the lock. The predicate also covers a callback that ran before the wait began. After 30
    // seconds it returns whatever is there, which is why callers check the size before indexing.
    std::vector<Outcome> wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return outcomes_.size() >= n; });
        return outcomes_;
    }

private:
    IMFMediaEventQueue* queue_;  // the test holds it
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
};

TEST_F(PlatformMfObjects, EventQueueDeliversInOrder) {
    ComPtr<IMFMediaEventQueue> queue;
    ASSERT_EQ(MFCreateEventQueue(queue.GetAddressOf()), S_OK);
    ComPtr<IMFMediaEvent> event;
    // NO_WAIT turns an empty queue into an immediate error; with flag 0 this call would block,
    // since nothing has been queued yet.
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()), MF_E_NO_EVENTS_AVAILABLE);

    PROPVARIANT when;
    PropVariantInit(&when);
    when.vt = VT_I8;
    when.hVal.QuadPart = 1234;
    // Three events are queued before any is read, each with a different kind of value: an integer,
    // an object and none. Order and payload can then be checked together.
    ASSERT_EQ(queue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &when), S_OK);
    ComPtr<IMFAttributes> payload;
    ASSERT_EQ(MFCreateAttributes(payload.GetAddressOf(), 0), S_OK);
    ASSERT_EQ(queue->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, payload.Get()), S_OK);
    ASSERT_EQ(queue->QueueEventParamVar(MEError, MFMediaType_Video, E_FAIL, nullptr), S_OK);

    MediaEventType type = MEUnknown;
    PROPVARIANT value;
    // Flag 0 may block, but events are already waiting, so this returns at once.
    ASSERT_EQ(queue->GetEvent(0, event.ReleaseAndGetAddressOf()), S_OK);
    event->GetType(&type);
    EXPECT_EQ(type, MESourceStarted);
    ASSERT_EQ(event->GetValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_I8);
    EXPECT_EQ(value.hVal.QuadPart, 1234);

    ASSERT_EQ(queue->GetEvent(0, event.ReleaseAndGetAddressOf()), S_OK);
    event->GetType(&type);
    EXPECT_EQ(type, MEMediaSample);
    ASSERT_EQ(event->GetValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_UNKNOWN);
    // Compared as IUnknown, the type the variant carries, so this is a check of object identity.
    EXPECT_EQ(value.punkVal, static_cast<IUnknown*>(payload.Get()));
    // The variant holds a reference to the payload and must be cleared, or the leak check would
    // find the object alive. The integer value read earlier owned nothing and could simply be
    // overwritten.
    PropVariantClear(&value);

    ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()), S_OK);
    GUID extended{};
    HRESULT status = S_OK;
    event->GetExtendedType(&extended);
    // The status belongs to the event: GetEvent itself succeeded even though the event it
    // delivered carries E_FAIL.
    event->GetStatus(&status);
    EXPECT_EQ(extended, MFMediaType_Video);
    EXPECT_EQ(status, E_FAIL);
    queue->Shutdown();
}

TEST_F(PlatformMfObjects, EventQueueShutdownWakesABlockedReaderAndRefusesASecond) {
    ComPtr<IMFMediaEventQueue> queue;
    ASSERT_EQ(MFCreateEventQueue(queue.GetAddressOf()), S_OK);
    // Declared, like the queue, before the future below. Locals are destroyed in reverse order and
    // a future from std::async waits for its thread, so the thread never outlives what it captured
    // by reference.
    std::promise<void> waiting;
    auto blocked = std::async(std::launch::async, [&] {
        ComPtr<IMFMediaEvent> event;
        // Signals that the thread is running, not that it is already inside GetEvent; the polling
        // loop below closes that gap.
        waiting.set_value();
        return queue->GetEvent(0, event.GetAddressOf());
    });
    waiting.get_future().wait();
    // The reader is (about to be) blocked; wait until a second one is refused.
    ComPtr<IMFMediaEvent> event;
    HRESULT second = S_OK;
    // Until the reader blocks, this poll finds an empty queue and gets MF_E_NO_EVENTS_AVAILABLE.
    // Once the reader has the place, the answer becomes MF_E_MULTIPLE_SUBSCRIBERS and the loop
    // ends. The 30 seconds are a limit, not an expected delay.
    for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < 30s;) {
        second = queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf());
        if (second == MF_E_MULTIPLE_SUBSCRIBERS) break;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(second, MF_E_MULTIPLE_SUBSCRIBERS);
    auto subscriber = com::make<Subscriber>(queue.Get());
    // Blocking and asynchronous readers compete for the same single place, so a blocked GetEvent
    // also shuts out BeginGetEvent.
    EXPECT_EQ(queue->BeginGetEvent(subscriber.Get(), nullptr), MF_E_MULTIPLE_SUBSCRIBERS);

    ASSERT_EQ(queue->Shutdown(), S_OK);
    ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), MF_E_SHUTDOWN);
    // After shutdown, queueing, reading and subscribing all give the same error.
    EXPECT_EQ(queue->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->BeginGetEvent(subscriber.Get(), nullptr), MF_E_SHUTDOWN);
}

TEST_F(PlatformMfObjects, EventQueueCallsOneSubscriberOnTheWorkThread) {
    ComPtr<IMFMediaEventQueue> queue;
    ASSERT_EQ(MFCreateEventQueue(queue.GetAddressOf()), S_OK);
    auto subscriber = com::make<Subscriber>(queue.Get());
    auto other = com::make<Subscriber>(queue.Get());
    // An attribute store serves here merely as a COM object whose address can be recognised in the
    // callback.
    ComPtr<IMFAttributes> state;
    ASSERT_EQ(MFCreateAttributes(state.GetAddressOf(), 0), S_OK);

    // The request is made while the queue is empty, so it stays pending and occupies the reader's
    // place until an event arrives.
    ASSERT_EQ(queue->BeginGetEvent(subscriber.Get(), state.Get()), S_OK);
    EXPECT_EQ(queue->BeginGetEvent(other.Get(), nullptr), MF_E_MULTIPLE_SUBSCRIBERS);
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()), MF_E_MULTIPLE_SUBSCRIBERS);

    ASSERT_EQ(queue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr), S_OK);
    auto got = subscriber->wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hr, S_OK);
    EXPECT_EQ(got[0].type, MEStreamStarted);
    // The callback must not run inside QueueEventParamVar on the caller's thread; otherwise a
    // producer could be re-entered from its own call.
    EXPECT_NE(got[0].thread, std::this_thread::get_id());
    EXPECT_EQ(got[0].state, static_cast<IUnknown*>(state.Get()));

    // Served: the next subscriber may come; a pending one hears of shutdown.
    ASSERT_EQ(queue->BeginGetEvent(other.Get(), nullptr), S_OK);
    // Shutdown completes the pending request instead of dropping it: Invoke still runs, and
    // EndGetEvent reports MF_E_SHUTDOWN.
    ASSERT_EQ(queue->Shutdown(), S_OK);
    auto last = other->wait_for(1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].hr, MF_E_SHUTDOWN);
}

TEST_F(PlatformMfObjects, SensorProfilesRecordWhatIsAdded) {
    ComPtr<IMFSensorProfileCollection> collection;
    ASSERT_EQ(MFCreateSensorProfileCollection(collection.GetAddressOf()), S_OK);
    ComPtr<IMFSensorProfile> legacy, fast;
    // No constraints are given here, while the second profile gets some; the null must read back
    // as an empty string below.
    ASSERT_EQ(MFCreateSensorProfile(KSCAMERAPROFILE_Legacy, 0, nullptr, legacy.GetAddressOf()), S_OK);
    ASSERT_EQ(legacy->AddProfileFilter(0, L"((RES==;FRT<=30,1;SUT==))"), S_OK);
    ASSERT_EQ(collection->AddProfile(legacy.Get()), S_OK);
    ASSERT_EQ(MFCreateSensorProfile(KSCAMERAPROFILE_HighFrameRate, 0, L"constraint", fast.GetAddressOf()), S_OK);
    ASSERT_EQ(fast->AddProfileFilter(0, L"((RES==;FRT>=60,1;SUT==))"), S_OK);
    ASSERT_EQ(collection->AddProfile(fast.Get()), S_OK);

    // This method returns the count itself, not an HRESULT.
    ASSERT_EQ(collection->GetProfileCount(), 2u);
    ComPtr<IMFSensorProfile> profile;
    ASSERT_EQ(collection->GetProfile(0, profile.GetAddressOf()), S_OK);
    // The public profile interface has no getter for its filters, so the test reads them through
    // the platform's own helper.
    mf::SensorProfileContents contents;
    ASSERT_EQ(mf::sensor_profile_contents(profile.Get(), &contents), S_OK);
    EXPECT_EQ(contents.id.Type, KSCAMERAPROFILE_Legacy);
    EXPECT_EQ(contents.id.Index, 0u);
    ASSERT_EQ(contents.filters.size(), 1u);
    EXPECT_EQ(contents.filters[0].first, 0u);
    EXPECT_EQ(contents.filters[0].second, L"((RES==;FRT<=30,1;SUT==))");
    EXPECT_TRUE(contents.constraints.empty());
    EXPECT_EQ(collection->GetProfile(2, profile.ReleaseAndGetAddressOf()), E_INVALIDARG);

    SENSORPROFILEID id{KSCAMERAPROFILE_HighFrameRate, 0, 0};
    ASSERT_EQ(collection->FindProfile(&id, profile.ReleaseAndGetAddressOf()), S_OK);
    // The collection returns the very object that was added, not a copy.
    EXPECT_EQ(profile.Get(), fast.Get());
    collection->RemoveProfile(&id);
    EXPECT_EQ(collection->GetProfileCount(), 1u);
    // An unknown id gives MF_E_NOT_FOUND, whereas a bad index gives E_INVALIDARG. The test's own
    // pointer keeps the removed profile alive.
    EXPECT_EQ(collection->FindProfile(&id, profile.ReleaseAndGetAddressOf()), MF_E_NOT_FOUND);
}

TEST_F(PlatformMfObjects, SampleTimesAndBuffers) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    LONGLONG t = 0;
    // A missing time is an error and not zero, since zero is a valid timestamp.
    EXPECT_EQ(sample->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetSampleDuration(&t), MF_E_NO_SAMPLE_DURATION);
    sample->SetSampleTime(MFGetSystemTime());
    // In 100-nanosecond units this is about 33.3 ms, one frame at 30 frames per second.
    sample->SetSampleDuration(333'333);
    EXPECT_EQ(sample->GetSampleDuration(&t), S_OK);
    EXPECT_EQ(t, 333'333);

    ComPtr<IMFMediaBuffer> a, b, joined;
    ASSERT_EQ(MFCreateMemoryBuffer(4, a.GetAddressOf()), S_OK);
    ASSERT_EQ(MFCreateMemoryBuffer(4, b.GetAddressOf()), S_OK);
    BYTE* p = nullptr;
    a->Lock(&p, nullptr, nullptr);
    std::memcpy(p, "ab", 2);
    a->Unlock();
    // Writing through the locked pointer does not change the length, so it is set by hand. The
    // total below counts these lengths, 2 + 3 = 5, and not the two capacities of 4.
    a->SetCurrentLength(2);
    b->Lock(&p, nullptr, nullptr);
    std::memcpy(p, "cde", 3);
    b->Unlock();
    b->SetCurrentLength(3);
    sample->AddBuffer(a.Get());
    sample->AddBuffer(b.Get());
    DWORD total = 0;
    EXPECT_EQ(sample->GetTotalLength(&total), S_OK);
    EXPECT_EQ(total, 5u);
    // Joins the contents in the order they were added and puts the result in place of the old
    // buffers, which is why the sample's buffer count drops from two to one.
    ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.GetAddressOf()), S_OK);
    DWORD current = 0;
    joined->Lock(&p, nullptr, &current);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), current), "abcde");
    joined->Unlock();
    DWORD count = 0;
    sample->GetBufferCount(&count);
    EXPECT_EQ(count, 1u);
    // The capacity is 4, so a length of 5 is refused.
    EXPECT_EQ(a->SetCurrentLength(5), E_INVALIDARG);
}

TEST_F(PlatformMfObjects, TwoDimensionalBufferWithNegativePitch) {
    // 4×4 NV12: 6 rows of 8 bytes, bottom-up.
    ComPtr<IMFMediaBuffer> buffer;
    // The six rows are four of luma and two of interleaved chroma. Each holds 4 picture bytes and
    // 4 of padding, so the allocation is 6 * 8 = 48 bytes.
    ASSERT_EQ(mf::create_2d_buffer(4, 4, MFVideoFormat_NV12.Data1, -8, buffer.GetAddressOf()), S_OK);
    ComPtr<IMF2DBuffer2> two_d;
    ASSERT_EQ(buffer.As(&two_d), S_OK);

    BYTE *scan0 = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    // Zero names no access mode, so the lock is refused and the buffer stays unlocked for the next
    // call.
    EXPECT_EQ(two_d->Lock2DSize(static_cast<MF2DBuffer_LockFlags>(0), &scan0, &pitch, &start, &length), E_INVALIDARG);
    ASSERT_EQ(two_d->Lock2DSize(MF2DBuffer_LockFlags_Write, &scan0, &pitch, &start, &length), S_OK);
    EXPECT_EQ(pitch, -8);
    EXPECT_EQ(length, 48u);
    // The top row sits five rows above the lowest address: 5 * 8 = 40.
    EXPECT_EQ(scan0, start + 40) << "the first scan line is the last row in memory";
    // The pitch is negative, so each step moves down in memory; row 5 lands at scan0 - 40, which
    // is start. Padding is left unwritten, so it would show up in the copies below if they
    // included it.
    for (int row = 0; row < 6; ++row) std::memset(scan0 + row * pitch, 'a' + row, 4);
    BYTE* again = nullptr;
    DWORD max = 0;
    EXPECT_EQ(buffer->Lock(&again, &max, nullptr), MF_E_INVALIDREQUEST) << "not while locked in 2D";
    ASSERT_EQ(two_d->Unlock2D(), S_OK);
    // Unlocks must pair with locks; one too many is an error.
    EXPECT_EQ(two_d->Unlock2D(), MF_E_INVALIDREQUEST);

    BOOL contiguous = TRUE;
    two_d->IsContiguousFormat(&contiguous);
    EXPECT_FALSE(contiguous);
    DWORD contiguous_length = 0;
    two_d->GetContiguousLength(&contiguous_length);
    // Six rows of 4 picture bytes, without padding: 24, half of the 48 allocated.
    EXPECT_EQ(contiguous_length, 24u);
    BYTE rows[24];
    ASSERT_EQ(two_d->ContiguousCopyTo(rows, sizeof rows), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rows), 24), "aaaabbbbccccddddeeeeffff");

    // The one-dimensional view is the same picture, top row first.
    ASSERT_EQ(buffer->Lock(&again, &max, nullptr), S_OK);
    EXPECT_EQ(max, 24u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again), 24), "aaaabbbbccccddddeeeeffff");
    // The flat view has a different layout from the padded, bottom-up memory, so a change made
    // here must have reached that memory once Unlock returns. The 2D lock below checks this.
    again[0] = 'z';
    ASSERT_EQ(buffer->Unlock(), S_OK);
    ASSERT_EQ(two_d->Lock2D(&scan0, &pitch), S_OK);
    EXPECT_EQ(scan0[0], 'z');
    // Lock2D does not return the start address, so this is the one from the earlier Lock2DSize;
    // the check relies on the buffer keeping its memory between locks.
    EXPECT_EQ(start[0], 'f') << "the last picture row is first in memory";
    two_d->Unlock2D();

    // A pitch of 3 bytes cannot hold a row of 4.
    EXPECT_EQ(mf::create_2d_buffer(4, 4, MFVideoFormat_NV12.Data1, 3, buffer.ReleaseAndGetAddressOf()), E_INVALIDARG);
    // NV12 has one chroma row for every two luma rows, so an odd height is refused.
    EXPECT_EQ(MFCreate2DMediaBuffer(4, 3, MFVideoFormat_NV12.Data1, FALSE, buffer.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
    ASSERT_EQ(MFCreate2DMediaBuffer(4, 4, MFVideoFormat_NV12.Data1, TRUE, buffer.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(buffer.As(&two_d), S_OK);
    ASSERT_EQ(two_d->Lock2D(&scan0, &pitch), S_OK);
    // TRUE asks for a bottom-up buffer. The pitch is then the negated row size, with no padding at
    // this width.
    EXPECT_EQ(pitch, -4);
    two_d->Unlock2D();
}

TEST_F(PlatformMfObjects, AllocatorPoolEmptiesAndRefills) {
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx,
                                             reinterpret_cast<void**>(allocator.GetAddressOf())),
              S_OK);
    ComPtr<IMFSample> samples[4];
    EXPECT_EQ(allocator->AllocateSample(samples[0].GetAddressOf()), MF_E_NOT_INITIALIZED);

    auto type = nv12_type(1920, 1080);
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, 1920);
    ASSERT_EQ(allocator->InitializeSampleAllocator(3, type.Get()), S_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(allocator->AllocateSample(samples[i].GetAddressOf()), S_OK) << i;
    // An exhausted pool fails at once instead of waiting or growing, and leaves the output pointer
    // null.
    EXPECT_EQ(allocator->AllocateSample(samples[3].GetAddressOf()), MF_E_SAMPLEALLOCATOR_EMPTY);
    EXPECT_EQ(samples[3].Get(), nullptr);

    // A sample handed back is clean for its next owner.
    ComPtr<IMFAttributes> token;
    ASSERT_EQ(MFCreateAttributes(token.GetAddressOf(), 0), S_OK);
    samples[1]->SetUnknown(MFSampleExtension_Token, token.Get());
    samples[1]->SetSampleTime(42);
    // Remembers the address without a reference. Holding one would keep the sample from going back
    // to the pool, so the pointer is good for comparison and nothing else.
    IMFSample* returned = samples[1].Get();
    // Releasing the last reference returns the sample to the pool. The other two are still out, so
    // the next allocation can be served by this one alone.
    samples[1].Reset();
    ASSERT_EQ(allocator->AllocateSample(samples[3].GetAddressOf()), S_OK);
    EXPECT_EQ(samples[3].Get(), returned) << "the same sample, back from the pool";
    // A null value pointer asks just whether the attribute exists.
    EXPECT_EQ(samples[3]->GetItem(MFSampleExtension_Token, nullptr), MF_E_ATTRIBUTENOTFOUND);
    LONGLONG time = 0;
    EXPECT_EQ(samples[3]->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);

    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(samples[3]->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    ComPtr<IMF2DBuffer2> two_d;
    ASSERT_EQ(buffer.As(&two_d), S_OK);
    BYTE *scan0 = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    ASSERT_EQ(two_d->Lock2DSize(MF2DBuffer_LockFlags_Write, &scan0, &pitch, &start, &length), S_OK);
    EXPECT_EQ(pitch, 1920);
    // 1920 * 1080 luma bytes plus half as many for chroma: 2,073,600 + 1,036,800.
    EXPECT_EQ(length, 3'110'400u);
    two_d->Unlock2D();

    // Uninitialised, it hands out nothing; samples still out are freed when
    // released, after the allocator itself is gone.
    ASSERT_EQ(allocator->UninitializeSampleAllocator(), S_OK);
    ComPtr<IMFSample> none;
    EXPECT_EQ(allocator->AllocateSample(none.GetAddressOf()), MF_E_NOT_INITIALIZED);
    // Samples 0, 2 and 3 are still held here, as are a buffer and its 2D interface. They are
    // released at the end of the scope, so their cleanup must not need a live allocator.
    allocator.Reset();
}

TEST_F(PlatformMfObjects, AllocatorWithAChosenPitch) {
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    // The pitch is fixed when the allocator is made and takes the place of the 1920 bytes the
    // width alone would give.
    ASSERT_EQ(mf::create_video_sample_allocator(2048, allocator.GetAddressOf()), S_OK);
    auto type = nv12_type(1920, 1080);
    // Starts with one sample and may grow to two, so the second allocation succeeds and the third
    // finds the pool empty.
    ASSERT_EQ(allocator->InitializeSampleAllocatorEx(1, 2, nullptr, type.Get()), S_OK);
    ComPtr<IMFSample> first, second, third;
    ASSERT_EQ(allocator->AllocateSample(first.GetAddressOf()), S_OK);
    ASSERT_EQ(allocator->AllocateSample(second.GetAddressOf()), S_OK) << "grows up to the maximum";
    EXPECT_EQ(allocator->AllocateSample(third.GetAddressOf()), MF_E_SAMPLEALLOCATOR_EMPTY);

    ComPtr<IMFMediaBuffer> buffer;
    // Looks at the second sample, the one added by growth, to show that it gets the chosen pitch
    // too.
    ASSERT_EQ(second->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    ComPtr<IMF2DBuffer2> two_d;
    ASSERT_EQ(buffer.As(&two_d), S_OK);
    BYTE *scan0 = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    ASSERT_EQ(two_d->Lock2DSize(MF2DBuffer_LockFlags_Write, &scan0, &pitch, &start, &length), S_OK);
    EXPECT_EQ(pitch, 2048);
    // 1620 rows are 1080 of luma and 540 of chroma, each 2048 bytes long with its padding.
    EXPECT_EQ(length, 2048u * 1620u);
    two_d->Unlock2D();

    auto bad = nv12_type(1920, 1080);
    // Overwrites the subtype with a major type's GUID, which is not a pixel format, so the
    // allocator must reject the type.
    bad->SetGUID(MF_MT_SUBTYPE, MFMediaType_Video);
    EXPECT_EQ(allocator->InitializeSampleAllocator(1, bad.Get()), MF_E_INVALIDMEDIATYPE);
}

TEST_F(PlatformMfObjects, StartupVersionAndClock) {
    // A version other than MF_VERSION is refused, and the refused call must not leave the platform
    // marked as started.
    EXPECT_EQ(MFStartup(0x10070, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
    EXPECT_FALSE(mf::started());
    ComPtr<IMFVirtualCamera> camera;
    // Creating a camera needs a started platform; the call fails here because the only start so
    // far was refused.
    EXPECT_EQ(MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_System,
                                    MFVirtualCameraAccess_CurrentUser, L"Vantorel",
                                    L"{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}", nullptr, 0, camera.GetAddressOf()),
              MF_E_PLATFORM_NOT_INITIALIZED);
    EXPECT_EQ(MFStartup(MF_VERSION), S_OK);
    EXPECT_TRUE(mf::started());
    // One shutdown balances the one successful start.
    EXPECT_EQ(MFShutdown(), S_OK);
    EXPECT_FALSE(mf::started());

    const MFTIME a = MFGetSystemTime();
    std::this_thread::sleep_for(10ms);
    const MFTIME b = MFGetSystemTime();
    // 10 ms is 100,000 units of 100 ns, and sleep_for waits at least that long. The upper bound is
    // 60 seconds, wide enough for a busy machine while still catching a clock in the wrong unit,
    // such as nanoseconds over a long enough pause.
    EXPECT_GE(b - a, 100'000) << "100-nanosecond units";
    EXPECT_LT(b - a, 600'000'000);
}

}  // namespace
}  // namespace vantorel
