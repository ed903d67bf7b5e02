// The camera library's exports and class factory, called through the loaded
// library as the camera service calls them.
#include "platform/com/com_ptr.hpp"
#include "platform/com/inspectable.hpp"
#include "platform/com/marshal.hpp"
#include "platform/mf/mfapi.hpp"
#include "platform/registry/registry.hpp"
#include "tests/support/platform_env.hpp"
#include "tools/camera_host/library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using com::ComPtr;

const std::filesystem::path kLibrary = std::filesystem::path(VANTOREL_BINARY_DIR) / "bin" / "libvantorel_camera.so";
constexpr CLSID kCameraClsid = {0xF87BC1A7, 0x82EC, 0x4DCF, {0xB4, 0x75, 0x3F, 0x18, 0x3A, 0x2F, 0x2F, 0x83}};
// Differs from the camera's class only in the last byte, 0x84 instead of 0x83, so a lookup that
// compared just part of the identifier would be caught.
constexpr CLSID kOtherClsid = {0xF87BC1A7, 0x82EC, 0x4DCF, {0xB4, 0x75, 0x3F, 0x18, 0x3A, 0x2F, 0x2F, 0x84}};
// The text form of kCameraClsid. The two are written out separately and have to be changed
// together, as does the folder name in the last test.
const wchar_t* const kClassKey = L"Software\\Classes\\CLSID\\{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}";
const wchar_t* const kServerKey = L"Software\\Classes\\CLSID\\{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}\\InprocServer32";

// The library is loaded once for the whole suite and shared by its tests through a static pointer.
// If loading fails, the ASSERT leaves set-up early and the pointer stays null.
class CameraExports : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto loaded = camera_host::load_library(kLibrary);
        ASSERT_TRUE(loaded) << loaded.error().message();
        library_ = new camera_host::Library(*loaded);
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

    static camera_host::Library* library_;
};

camera_host::Library* CameraExports::library_ = nullptr;

// What a sentinel looks like: a pointer the call must overwrite or keep.
void* const kUntouched = reinterpret_cast<void*>(0x1);

struct ClassObjectCase {
    const char* name;
    CLSID clsid;
    IID iid;
    // Also decides what the output pointer must be afterwards: a new object for S_OK, null for an
    // error.
    HRESULT expected;
};

TEST_F(CameraExports, DllGetClassObjectGivesAFactoryForItsClassOnly) {
    const ClassObjectCase cases[] = {
        {"IUnknown", kCameraClsid, IID_IUnknown, S_OK},
        {"IClassFactory", kCameraClsid, IID_IClassFactory, S_OK},
        {"IAgileObject", kCameraClsid, IID_IAgileObject, S_OK},
        {"IInspectable", kCameraClsid, IID_IInspectable, S_OK},
        {"IMarshal", kCameraClsid, IID_IMarshal, S_OK},
        {"IWeakReferenceSource", kCameraClsid, IID_IWeakReferenceSource, S_OK},
        {"IMFActivate", kCameraClsid, IID_IMFActivate, E_NOINTERFACE},
        {"another class", kOtherClsid, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"another class, IUnknown", kOtherClsid, IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset to the sentinel for each case, so that a call which leaves the output alone fails
        // the check, whether an object or null was due.
        void* out = kUntouched;
        EXPECT_EQ(library_->get_class_object(&c.clsid, &c.iid, &out), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(out, nullptr);
            ASSERT_NE(out, kUntouched);
            // The answer holds the only reference: releasing it frees the factory.
            EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
}

TEST_F(CameraExports, DllGetClassObjectRefusesNullArguments) {
    void* out = kUntouched;
    EXPECT_EQ(library_->get_class_object(nullptr, &IID_IClassFactory, &out), E_POINTER);
    EXPECT_EQ(library_->get_class_object(&kCameraClsid, nullptr, &out), E_POINTER);
    // With a null identifier the output is not touched, unlike a refused class or interface, where
    // it is set to null. One check covers both calls above.
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(library_->get_class_object(&kCameraClsid, &IID_IClassFactory, nullptr), E_POINTER);
    // Both the class and the output are wrong here; E_POINTER shows that the null output is
    // reported ahead of the unknown class.
    EXPECT_EQ(library_->get_class_object(&kOtherClsid, &IID_IClassFactory, nullptr), E_POINTER);
}

// Asks the library for a new factory on each call and hands its reference to the caller. It uses
// EXPECT because ASSERT works only in functions that return void; on failure the result is null.
ComPtr<IClassFactory> factory(const camera_host::Library& library) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(library.get_class_object(&kCameraClsid, &IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    return factory;
}

TEST_F(CameraExports, CreateInstanceMakesActivatorsAndRefusesAggregation) {
    auto classes = factory(*library_);
    ASSERT_TRUE(classes);
    struct Case {
        const char* name;
        bool outer;
        IID iid;
        HRESULT expected;
    };
    // The aggregated IUnknown case matters most: COM lets an outer object ask for IUnknown, so the
    // refusal there can only come from the outer object, not from the interface requested.
    const Case cases[] = {
        {"IMFActivate", false, IID_IMFActivate, S_OK},
        {"IMFAttributes", false, IID_IMFAttributes, S_OK},
        {"IUnknown", false, IID_IUnknown, S_OK},
        {"IClassFactory", false, IID_IClassFactory, E_NOINTERFACE},
        {"IMFMediaSource", false, IID_IMFMediaSource, E_NOINTERFACE},
        {"aggregated", true, IID_IUnknown, CLASS_E_NOAGGREGATION},
        {"aggregated IMFActivate", true, IID_IMFActivate, CLASS_E_NOAGGREGATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* out = kUntouched;
        // The factory itself stands in as the outer object, since the call only needs some valid
        // non-null IUnknown.
        IUnknown* outer = c.outer ? static_cast<IUnknown*>(classes.Get()) : nullptr;
        EXPECT_EQ(classes->CreateInstance(outer, c.iid, &out), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(out, nullptr);
            // A count of 0 shows that the caller held the only reference and the factory keeps
            // none to what it creates.
            EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(classes->CreateInstance(nullptr, IID_IMFActivate, nullptr), E_POINTER);
    EXPECT_EQ(classes->LockServer(TRUE), S_OK);
    EXPECT_EQ(classes->LockServer(FALSE), S_OK);
}

TEST_F(CameraExports, TheActivatorHoldsExactlyItsTwoAttributes) {
    ComPtr<IMFActivate> activator;
    // The factory is a temporary, released at the end of this statement, so the checks below also
    // show that an activator works without the factory that made it.
    ASSERT_EQ(factory(*library_)->CreateInstance(nullptr, IID_IMFActivate,
                                                 reinterpret_cast<void**>(activator.GetAddressOf())),
              S_OK);
    UINT32 count = 0;
    EXPECT_EQ(activator->GetCount(&count), S_OK);
    // The count is what proves "exactly": reading the two attributes below would succeed just as
    // well if there were a third.
    EXPECT_EQ(count, 2u);
    // Starts at 0, and the GUID below starts empty, so a getter that returned S_OK without writing
    // anything would still fail the comparison.
    UINT32 provide = 0;
    EXPECT_EQ(activator->GetUINT32(MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES, &provide), S_OK);
    EXPECT_EQ(provide, 1u);
    GUID clsid{};
    EXPECT_EQ(activator->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);
    EXPECT_EQ(clsid, kCameraClsid);
}

TEST_F(CameraExports, DllCanUnloadNowAlwaysAnswersNo) {
    // Asked three times: before this test makes an object, while an activator is alive and after
    // its release. The answer must not depend on live objects; COM takes S_FALSE as a reason to
    // keep the library loaded.
    EXPECT_EQ(library_->can_unload_now(), S_FALSE);
    {
        ComPtr<IMFActivate> activator;
        ASSERT_EQ(factory(*library_)->CreateInstance(nullptr, IID_IMFActivate,
                                                     reinterpret_cast<void**>(activator.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(library_->can_unload_now(), S_FALSE);
    }
    EXPECT_EQ(library_->can_unload_now(), S_FALSE);
}

// Reads a string value under HKEY_LOCAL_MACHINE, or the key's default value when name is null.
// Failures come back as marker texts, so a test can compare the result directly and a mismatch
// shows which step failed.
std::wstring read_value(const wchar_t* key, const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    // The first call gave the size in bytes, so it is turned into characters, with one to spare: a
    // size covering "Both" and its terminator, five characters, gives a buffer of six. The vector
    // starts zeroed, and the returned string stops at the first null.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS) {
        return L"<unreadable>";
    }
    return text.data();
}

// Widens one byte at a time, which is correct for ASCII text only, so the library's path has to be
// ASCII for the comparison below to hold.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

TEST_F(CameraExports, RegistrationWritesTheClassAndTwiceChangesNothing) {
    // Must exist before the first registration, because it puts the registry under a folder of the
    // test's own.
    testing::PlatformRoots roots;
    // The second round registers over keys that already exist and must succeed with the same
    // values.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(library_->register_server(), S_OK);
        EXPECT_EQ(read_value(kServerKey, nullptr), wide(std::filesystem::canonical(kLibrary).string()));
        EXPECT_EQ(read_value(kServerKey, L"ThreadingModel"), L"Both");
        EXPECT_EQ(read_value(kClassKey, nullptr), L"Vantorel camera");
    }
    EXPECT_EQ(library_->unregister_server(), S_OK);
    EXPECT_EQ(read_value(kClassKey, nullptr), L"<missing>");
    EXPECT_EQ(read_value(kServerKey, nullptr), L"<missing>");
    // The first call removed the class, so the second finds nothing and must say so: Win32 error 2
    // wrapped as an HRESULT, 0x80070002.
    EXPECT_EQ(library_->unregister_server(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// A value that cannot be written (a folder stands where its file goes): the
// registration fails and leaves no half-written class behind.
TEST_F(CameraExports, RegistrationThatFailsPartWayRemovesWhatItWrote) {
    testing::PlatformRoots roots;
    const auto server = roots.root.path() / "registry" / "HKEY_LOCAL_MACHINE" / "Software" / "Classes" / "CLSID" /
                        "{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}" / "InprocServer32";
    // Here a key is a folder, and a value is a file in it named "=" plus the value's name. This
    // call also creates the class's own folders, so they are present before registration starts.
    std::filesystem::create_directories(server / "=ThreadingModel");
    EXPECT_TRUE(FAILED(library_->register_server()));
    // The parent is the class's folder, so the clean-up has to take away the whole class,
    // including the blocking folder that the test put there.
    EXPECT_FALSE(std::filesystem::exists(server.parent_path()));
    EXPECT_EQ(read_value(kServerKey, nullptr), L"<missing>");
}

}  // namespace
}  // namespace vantorel
