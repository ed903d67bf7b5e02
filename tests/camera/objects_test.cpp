// What a COM client sees of the camera library's objects: interface tables,
// identity, agility, marshaling, weak references, and the activator's
// source cache. The objects run in this process, so the fixture sees every
// one of them freed.
#include "camera/activator.hpp"
#include "camera/factory.hpp"
#include "platform/mf/mfapi.hpp"
#include "tests/support/com_leak_check.hpp"
#include "tests/support/section_reader.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vantorel {
namespace {

using com::ComPtr;

// An attribute key of the tests' own. Set on the activator before or after the source is built, it
// tells whether the source took its copy of the items by then.
constexpr GUID kServiceItem = {0x1D6B8F0A, 0x3C2E, 0x4A51, {0x9E, 0x07, 0x55, 0x31, 0x6C, 0x2B, 0x70, 0x11}};

// Fails the test without ending it when the interface is refused, and then returns an empty
// pointer, so callers that go on to use the result check it first. The reference that
// QueryInterface adds passes to the returned pointer.
template <class T>
ComPtr<T> query(IUnknown* object) {
    ComPtr<T> out;
    EXPECT_EQ(object->QueryInterface(com::uuidof<T>(), reinterpret_cast<void**>(out.GetAddressOf())), S_OK);
    return out;
}

// COM promises one IUnknown pointer per object whichever interface is asked, while the other
// interface pointers of an object may differ. Comparing identities is therefore how these tests
// tell whether two pointers are the same object.
ComPtr<IUnknown> identity(IUnknown* object) { return query<IUnknown>(object); }

// Gives each test one activator on a section name of its own and keeps the sources it hands out,
// so that TearDown can shut them down. A test that gets a new source without activate() has to add
// it to sources_ itself.
class CameraObjects : public testing::ComLeakCheck {
protected:
    // The base class goes first here and last in TearDown, so the leak check spans the whole life
    // of the activator and its sources.
    void SetUp() override {
        testing::ComLeakCheck::SetUp();
        ASSERT_EQ(wincam::create_activator(section_, IID_IMFActivate, reinterpret_cast<void**>(activator_.GetAddressOf())),
                  S_OK);
    }
    void TearDown() override {
        // A source lives until it is shut down: it and its stream hold each
        // other.
        for (auto& source : sources_) source->Shutdown();
        // Shutting down is not enough: the list and the activator's cache still hold references,
        // and both must go before the base class looks for leaks.
        sources_.clear();
        activator_.Reset();
        (void)section::remove(section_);
        testing::ComLeakCheck::TearDown();
    }

    // Without an argument it uses the fixture's activator. As the activator returns the same
    // source again, one source may stand in the list twice and be shut down twice; TearDown
    // ignores the result.
    ComPtr<IMFMediaSource> activate(IMFActivate* activator = nullptr) {
        ComPtr<IMFMediaSource> source;
        EXPECT_EQ((activator ? activator : activator_.Get())
                      ->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(source.GetAddressOf())),
                  S_OK);
        if (source) sources_.push_back(source);
        return source;
    }

    // Reaches the stream through its attribute store, which is the stream object itself and so
    // answers for IMFMediaStream2. This works before the source is started.
    ComPtr<IMFMediaStream2> stream_of(IMFMediaSource* source) {
        ComPtr<IMFAttributes> attributes;
        EXPECT_EQ(query<IMFMediaSourceEx>(source)->GetStreamAttributes(0, attributes.GetAddressOf()), S_OK);
        return attributes ? query<IMFMediaStream2>(attributes.Get()) : nullptr;
    }

    std::string section_ = testing::unique_section_name();
    ComPtr<IMFActivate> activator_;
    std::vector<ComPtr<IMFMediaSource>> sources_;
};

struct Row {
    const char* name;
    const IID* iid;
    // The interface whose pointer the answer must equal (null: none to compare).
    const IID* same_as;
};

// Asks `object` for every row and for a few interfaces it must refuse.
void check_table(IUnknown* object, const std::vector<Row>& rows, const std::vector<Row>& refused) {
    // The pointer every answer below is measured against.
    const auto self = identity(object);
    for (const IID* common : {&IID_IUnknown, &IID_IInspectable, &IID_IAgileObject}) {
        void* out = nullptr;
        // These three must give the identity pointer itself, not just some pointer of the same
        // object. Each success adds a reference, and as the pointers are raw, it is released by
        // hand.
        ASSERT_EQ(object->QueryInterface(*common, &out), S_OK);
        EXPECT_EQ(out, static_cast<void*>(self.Get()));
        static_cast<IUnknown*>(out)->Release();
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        void* out = nullptr;
        ASSERT_EQ(object->QueryInterface(*row.iid, &out), S_OK);
        ASSERT_NE(out, nullptr);
        // An answer may be another pointer, but asked for IUnknown it must lead back to the same
        // object.
        EXPECT_EQ(identity(static_cast<IUnknown*>(out)).Get(), self.Get());
        if (row.same_as) {
            void* other = nullptr;
            ASSERT_EQ(object->QueryInterface(*row.same_as, &other), S_OK);
            EXPECT_EQ(out, other);
            static_cast<IUnknown*>(other)->Release();
        }
        static_cast<IUnknown*>(out)->Release();
    }
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        // Starts as a bad pointer, so the check passes only if the refusal also writes null.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(object->QueryInterface(*row.iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(CameraObjects, EveryObjectAnswersItsInterfaces) {
    ComPtr<IClassFactory> factory = com::make<wincam::ClassFactory>();
    check_table(factory.Get(),
                {{"IClassFactory", &IID_IClassFactory, nullptr},
                 {"IWeakReferenceSource", &IID_IWeakReferenceSource, nullptr},
                 {"IMarshal", &IID_IMarshal, nullptr}},
                {{"IMFActivate", &IID_IMFActivate, nullptr}, {"IMFAttributes", &IID_IMFAttributes, nullptr}});

    // IMFActivate extends IMFAttributes, so both must be one pointer. The activator is no media
    // source itself: it refuses that interface here and gives a source only through
    // ActivateObject.
    check_table(activator_.Get(),
                {{"IMFActivate", &IID_IMFActivate, nullptr},
                 {"IMFAttributes", &IID_IMFAttributes, &IID_IMFActivate},
                 {"IWeakReferenceSource", &IID_IWeakReferenceSource, nullptr},
                 {"IMarshal", &IID_IMarshal, nullptr}},
                {{"IClassFactory", &IID_IClassFactory, nullptr}, {"IMFMediaSource", &IID_IMFMediaSource, nullptr}});

    auto source = activate();
    ASSERT_TRUE(source);
    // The source, its base interface and the event generator form one chain and share a pointer.
    // The attributes sit outside that chain, so no pointer is compared for them.
    check_table(source.Get(),
                {{"IMFMediaSourceEx", &IID_IMFMediaSourceEx, nullptr},
                 {"IMFMediaSource", &IID_IMFMediaSource, &IID_IMFMediaSourceEx},
                 {"IMFMediaEventGenerator", &IID_IMFMediaEventGenerator, &IID_IMFMediaSourceEx},
                 {"IMFGetService", &IID_IMFGetService, nullptr},
                 {"IKsControl", &IID_IKsControl, nullptr},
                 {"IMFSampleAllocatorControl", &IID_IMFSampleAllocatorControl, nullptr},
                 {"IMFAttributes", &IID_IMFAttributes, nullptr},
                 {"IWeakReferenceSource", &IID_IWeakReferenceSource, nullptr},
                 {"IMarshal", &IID_IMarshal, nullptr}},
                {{"IMFActivate", &IID_IMFActivate, nullptr}, {"IMFMediaStream", &IID_IMFMediaStream, nullptr}});

    auto stream = stream_of(source.Get());
    ASSERT_TRUE(stream);
    // The stream has a chain of its own, and the source's interfaces are refused on it, just as
    // the source refuses the stream's.
    check_table(stream.Get(),
                {{"IMFMediaStream2", &IID_IMFMediaStream2, nullptr},
                 {"IMFMediaStream", &IID_IMFMediaStream, &IID_IMFMediaStream2},
                 {"IMFMediaEventGenerator", &IID_IMFMediaEventGenerator, &IID_IMFMediaStream2},
                 {"IKsControl", &IID_IKsControl, nullptr},
                 {"IMFAttributes", &IID_IMFAttributes, nullptr},
                 {"IWeakReferenceSource", &IID_IWeakReferenceSource, nullptr},
                 {"IMarshal", &IID_IMarshal, nullptr}},
                {{"IMFMediaSource", &IID_IMFMediaSource, nullptr},
                 {"IMFSampleAllocatorControl", &IID_IMFSampleAllocatorControl, nullptr}});
}

TEST_F(CameraObjects, InspectableAnswersNothingButTrust) {
    auto inspectable = query<IInspectable>(activator_.Get());
    // The outputs start with wrong values, so a method that returns S_OK without writing them is
    // caught.
    ULONG count = 7;
    IID* iids = reinterpret_cast<IID*>(0x1);
    EXPECT_EQ(inspectable->GetIids(&count, &iids), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(iids, nullptr);
    HSTRING name = reinterpret_cast<HSTRING>(0x1);
    EXPECT_EQ(inspectable->GetRuntimeClassName(&name), S_OK);
    // A null HSTRING is the empty string, so the object reports no class name.
    EXPECT_EQ(name, nullptr);
    TrustLevel trust = FullTrust;
    EXPECT_EQ(inspectable->GetTrustLevel(&trust), S_OK);
    EXPECT_EQ(trust, BaseTrust);
    EXPECT_EQ(inspectable->GetIids(nullptr, &iids), E_POINTER);
    EXPECT_EQ(inspectable->GetIids(&count, nullptr), E_POINTER);
    EXPECT_EQ(inspectable->GetRuntimeClassName(nullptr), E_POINTER);
    EXPECT_EQ(inspectable->GetTrustLevel(nullptr), E_POINTER);
}

// The IMarshal object is the free-threaded marshaler's face for one request:
// it keeps the object alive and leads back to its identity.
TEST_F(CameraObjects, MarshalingIsFreeThreaded) {
    auto source = activate();
    ASSERT_TRUE(source);
    // A weak reference lets the test watch the source's life without prolonging it.
    ComPtr<IWeakReference> weak;
    ASSERT_EQ(query<IWeakReferenceSource>(source.Get())->GetWeakReference(weak.GetAddressOf()), S_OK);
    auto marshal = query<IMarshal>(source.Get());
    ASSERT_TRUE(marshal);
    EXPECT_EQ(identity(marshal.Get()).Get(), identity(source.Get()).Get());
    // Asking the marshaling object for IMarshal returns the object itself and not a second one.
    EXPECT_EQ(query<IMarshal>(marshal.Get()).Get(), marshal.Get());
    CLSID unmarshaler{};
    EXPECT_EQ(marshal->GetUnmarshalClass(IID_IMFMediaSource, source.Get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL,
                                         &unmarshaler),
              S_OK);
    // The free-threaded marshaler passes the plain pointer within a process, so a client on
    // another thread there calls the object directly, without a proxy.
    EXPECT_EQ(unmarshaler, CLSID_InProcFreeMarshaler);
    DWORD size = 0;
    EXPECT_EQ(marshal->GetMarshalSizeMax(IID_IMFMediaSource, source.Get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL,
                                         &size),
              S_OK);
    EXPECT_GT(size, 0u);

    // From here every other strong reference is dropped: the one between source and stream by the
    // shutdown, then the fixture's, the local one and the activator's. Only marshal is left to
    // keep the source.
    source->Shutdown();
    sources_.clear();
    source.Reset();
    ASSERT_EQ(activator_->DetachObject(), S_OK);
    ComPtr<IInspectable> alive;
    // Resolve also returns S_OK when the object is gone, with a null pointer, so it is the pointer
    // that decides.
    ASSERT_EQ(weak->Resolve(IID_IInspectable, alive.GetAddressOf()), S_OK);
    EXPECT_TRUE(alive) << "the IMarshal object keeps its object";
    // This is a strong reference too. If it stayed, the source would outlive marshal and the
    // second Resolve would still find it.
    alive.Reset();
    marshal.Reset();
    ASSERT_EQ(weak->Resolve(IID_IInspectable, alive.GetAddressOf()), S_OK);
    EXPECT_FALSE(alive);
}

TEST_F(CameraObjects, ActivationBuildsOneSourceAndKeepsIt) {
    auto first = activate();
    auto second = activate();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(identity(first.Get()).Get(), identity(second.Get()).Get());

    // Asking for another interface must give the cached source too, not build one for each
    // interface.
    for (const IID* iid : {&IID_IMFMediaSourceEx, &IID_IMFGetService}) {
        ComPtr<IUnknown> other;
        ASSERT_EQ(activator_->ActivateObject(*iid, reinterpret_cast<void**>(other.GetAddressOf())), S_OK);
        EXPECT_EQ(identity(other.Get()).Get(), identity(first.Get()).Get());
    }
    EXPECT_EQ(activator_->ActivateObject(IID_IMFMediaSource, nullptr), E_POINTER);
    // ShutdownObject succeeds but leaves the cache as it is, so the next activation returns the
    // same source. DetachObject is the call that empties it.
    EXPECT_EQ(activator_->ShutdownObject(), S_OK);
    EXPECT_EQ(identity(activate().Get()).Get(), identity(first.Get()).Get());
}

// The source is built by the call that cannot hand out the interface asked
// for: items set on the activator afterwards do not reach it.
TEST_F(CameraObjects, ARefusedInterfaceStillBuildsAndCachesTheSource) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(activator_->ActivateObject(IID_IMFActivate, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // A source copies the activator's items when it is built. Had the refused call built nothing,
    // the activation below would build the source now, and the item would be found in it.
    ASSERT_EQ(activator_->SetUINT32(kServiceItem, 5), S_OK);
    auto source = activate();
    ASSERT_TRUE(source);
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(query<IMFMediaSourceEx>(source.Get())->GetSourceAttributes(attributes.GetAddressOf()), S_OK);
    UINT32 value = 0;
    EXPECT_EQ(attributes->GetUINT32(kServiceItem, &value), MF_E_ATTRIBUTENOTFOUND);
}

TEST_F(CameraObjects, TwoFirstActivationsAtOnceBuildOneSource) {
    // Each thread writes only its own entry, and both are joined before the entries are read, so
    // the test adds no race of its own to the one it provokes.
    ComPtr<IMFMediaSource> sources[2];
    std::thread first([&] {
        activator_->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(sources[0].GetAddressOf()));
    });
    std::thread second([&] {
        activator_->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(sources[1].GetAddressOf()));
    });
    first.join();
    second.join();
    ASSERT_TRUE(sources[0] && sources[1]);
    EXPECT_EQ(identity(sources[0].Get()).Get(), identity(sources[1].Get()).Get());
    // These calls went around activate(), so the source is recorded here for TearDown. Once is
    // enough, as both pointers are the same object.
    sources_.push_back(sources[0]);
}

TEST_F(CameraObjects, DetachForgetsTheSourceAndTheOldOneKeepsWorking) {
    auto first = activate();
    // The first source stays alive through its own pointer, so the second can't land at the same
    // address and pass for it.
    ASSERT_EQ(activator_->DetachObject(), S_OK);
    auto second = activate();
    ASSERT_TRUE(first && second);
    EXPECT_NE(identity(first.Get()).Get(), identity(second.Get()).Get());

    // The first still starts and delivers.
    ComPtr<IMFPresentationDescriptor> presentation;
    // Start needs a descriptor with the stream selected, and the allocator is handed over before
    // it. Only then is a sample requested.
    ASSERT_EQ(first->CreatePresentationDescriptor(presentation.GetAddressOf()), S_OK);
    ASSERT_EQ(presentation->SelectStream(0), S_OK);
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx,
                                             reinterpret_cast<void**>(allocator.GetAddressOf())),
              S_OK);
    ASSERT_EQ(query<IMFSampleAllocatorControl>(first.Get())->SetDefaultAllocator(0, allocator.Get()), S_OK);
    ASSERT_EQ(first->Start(presentation.Get(), nullptr, nullptr), S_OK);
    auto stream = stream_of(first.Get());
    ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
    EXPECT_EQ(first->Stop(), S_OK);
}

TEST_F(CameraObjects, TheSourceCopiesTheActivatorAndCarriesTwoSensorProfiles) {
    ASSERT_EQ(activator_->SetUINT32(kServiceItem, 5), S_OK);
    auto source = activate();
    ASSERT_TRUE(source);
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(query<IMFMediaSourceEx>(source.Get())->GetSourceAttributes(attributes.GetAddressOf()), S_OK);
    UINT32 count = 0, value = 0;
    EXPECT_EQ(attributes->GetCount(&count), S_OK);
    // The item set above and three the source adds: the associated sources flag, the class id and
    // the profile collection, each read below.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(attributes->GetUINT32(kServiceItem, &value), S_OK);
    EXPECT_EQ(value, 5u);
    // Only the presence of the flag is checked; its value is left open.
    EXPECT_EQ(attributes->GetUINT32(MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES, &value), S_OK);
    GUID clsid{};
    EXPECT_EQ(attributes->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);
    EXPECT_EQ(com::to_lower_string(clsid), "{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}");

    ComPtr<IMFSensorProfileCollection> profiles;
    ASSERT_EQ(attributes->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, IID_IMFSensorProfileCollection,
                                     reinterpret_cast<void**>(profiles.GetAddressOf())),
              S_OK);
    ASSERT_EQ(profiles->GetProfileCount(), 2u);
    // The order counts, as the loop compares by index: up to 30 frames a second first, 60 and more
    // second. RES== and SUT== with nothing after them put no limit on size or format.
    const struct {
        GUID type;
        const wchar_t* filter;
    } expected[] = {{KSCAMERAPROFILE_Legacy, L"((RES==;FRT<=30,1;SUT==))"},
                    {KSCAMERAPROFILE_HighFrameRate, L"((RES==;FRT>=60,1;SUT==))"}};
    for (DWORD i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ComPtr<IMFSensorProfile> profile;
        ASSERT_EQ(profiles->GetProfile(i, profile.GetAddressOf()), S_OK);
        mf::SensorProfileContents contents;
        ASSERT_EQ(mf::sensor_profile_contents(profile.Get(), &contents), S_OK);
        EXPECT_EQ(contents.id.Type, expected[i].type);
        EXPECT_EQ(contents.id.Index, 0u);
        EXPECT_TRUE(contents.constraints.empty());
        ASSERT_EQ(contents.filters.size(), 1u);
        // The first half of the pair is the stream's id, 0 for the source's stream; the second is
        // the filter text.
        EXPECT_EQ(contents.filters[0].first, 0u);
        EXPECT_EQ(contents.filters[0].second, expected[i].filter);
    }
}

}  // namespace
}  // namespace vantorel
