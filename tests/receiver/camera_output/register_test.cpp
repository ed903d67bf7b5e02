// Registering and removing the virtual camera against a class store and a
// virtual-camera store in temporary folders.
#include "receiver/camera_output/wincam.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/platform_env.hpp"

#include "platform/com/com_ptr.hpp"
#include "platform/com/object.hpp"
#include "platform/mf/mferror.hpp"
#include "platform/mf/startup.hpp"
#include "platform/mf/virtual_camera.hpp"
#include "platform/registry/registry.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

const wchar_t* const kClassKey = L"Software\\Classes\\CLSID\\{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}\\InprocServer32";

// Enters the library path as the default value of the class key, terminator counted in the size.
// Call it after PlatformRoots is set up, so that the entry lands in the temporary store.
void install_camera_library() {
    const std::wstring path = L"/opt/vantorel/libvantorel_camera.so";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kClassKey, nullptr, REG_SZ, path.c_str(),
                              static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

TEST(WincamRegistration, FailsUntilTheCameraLibraryIsInstalled) {
    testing::PlatformRoots roots;
    testing::LogCapture logs("vantorel_receiver::wincam");

    auto refused = wincam::register_camera();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "the Vantorel camera isn't installed on this PC (Class not registered (0x80040154))");
    // A refused registration leaves neither a stored camera nor a log line behind.
    EXPECT_TRUE(mf::list_virtual_cameras(MFVirtualCameraAccess_CurrentUser).empty());
    EXPECT_TRUE(logs.lines().empty());

    install_camera_library();
    auto registered = wincam::register_camera();
    ASSERT_TRUE(registered) << registered.error().message();
    EXPECT_EQ(logs.count("info: virtual camera \"Vantorel\" registered"), 1u);

    const auto cameras = mf::list_virtual_cameras(MFVirtualCameraAccess_CurrentUser);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].friendly_name, "Vantorel");
    EXPECT_EQ(cameras[0].source_class, wincam::CAMERA_CLSID);
    EXPECT_EQ(cameras[0].lifetime, MFVirtualCameraLifetime_System);
    EXPECT_EQ(cameras[0].access, MFVirtualCameraAccess_CurrentUser);
    EXPECT_TRUE(std::filesystem::exists(roots.state.path() / "Vantorel" / "virtual-cameras"));
    // The listing is kept apart by access: a camera registered for the current user doesn't show
    // up for all users.
    EXPECT_TRUE(mf::list_virtual_cameras(MFVirtualCameraAccess_AllUsers).empty());

    // Registering again (every output build does) keeps one registration.
    ASSERT_TRUE(wincam::register_camera());
    EXPECT_EQ(mf::list_virtual_cameras(MFVirtualCameraAccess_CurrentUser).size(), 1u);
}

TEST(WincamRegistration, RemoveDeletesTheRegistration) {
    testing::PlatformRoots roots;
    testing::LogCapture logs("vantorel_receiver::wincam");
    install_camera_library();
    ASSERT_TRUE(wincam::register_camera());
    // Confirms there is something to remove, since the empty list below would otherwise prove
    // nothing.
    ASSERT_EQ(mf::list_virtual_cameras(MFVirtualCameraAccess_CurrentUser).size(), 1u);

    auto removed = wincam::remove_camera();
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(mf::list_virtual_cameras(MFVirtualCameraAccess_CurrentUser).empty());
    EXPECT_EQ(logs.count("info: virtual camera \"Vantorel\" removed"), 1u);
    // The class registration is the camera library's own and stays.
    DWORD size = 0;
    // Neither type nor data is asked for; success alone shows that the value is still there.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kClassKey, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size),
              ERROR_SUCCESS);
}

TEST(WincamRegistration, UnwritableStateFolderIsReportedWithTheWindowsError) {
    testing::PlatformRoots roots;
    install_camera_library();
    // A file where the user's state folder should be.
    testing::TempDir other;
    // A folder can't be created below a plain file, and unlike missing permission bits this stops
    // root as well, so the test works for either user.
    const auto blocker = other.path() / "state-file";
    { std::FILE* f = std::fopen(blocker.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    testing::ScopedEnv state("XDG_STATE_HOME", blocker.string());

    auto refused = wincam::register_camera();
    ASSERT_FALSE(refused);
    // rfind with start position 0 can match only at the beginning, so this is a starts-with test.
    // The error text inside the parentheses is left open; on failure the whole message is printed.
    EXPECT_EQ(refused.error().message().rfind("the Vantorel camera isn't installed on this PC (", 0), 0u)
        << refused.error().message();
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

using com::ComPtr;

TEST(PlatformVirtualCamera, SessionCameraGoesWithItsObjectAndArgumentsAreChecked) {
    testing::PlatformRoots roots;
    install_camera_library();
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    // The same class as in kClassKey, with its hex digits in upper case; the session camera below
    // is accepted with this spelling.
    const wchar_t* source = L"{F87BC1A7-82EC-4DCF-B475-3F183A2F2F83}";

    struct Case {
        const char* name;
        MFVirtualCameraType type;
        // Lifetime and access are plain ints so that a row can hold a value the enums don't name,
        // such as 2; the call casts them.
        int lifetime;
        int access;
        const wchar_t* friendly;
        const wchar_t* source;
        HRESULT expected;
    };
    // Each row spoils one argument of an otherwise valid call, so the result can be traced to it.
    // A null name gives E_POINTER, while an empty one is E_INVALIDARG like the rest.
    const Case cases[] = {
        {"no name", MFVirtualCameraType_SoftwareCameraSource, 1, 0, nullptr, source, E_POINTER},
        {"empty name", MFVirtualCameraType_SoftwareCameraSource, 1, 0, L"", source, E_INVALIDARG},
        {"control character", MFVirtualCameraType_SoftwareCameraSource, 1, 0, L"Van\ntorel", source, E_INVALIDARG},
        {"source not a class", MFVirtualCameraType_SoftwareCameraSource, 1, 0, L"Vantorel", L"Vantorel", E_INVALIDARG},
        {"other type", static_cast<MFVirtualCameraType>(1), 1, 0, L"Vantorel", source, E_INVALIDARG},
        {"other lifetime", MFVirtualCameraType_SoftwareCameraSource, 2, 0, L"Vantorel", source, E_INVALIDARG},
        {"other access", MFVirtualCameraType_SoftwareCameraSource, 1, 2, L"Vantorel", source, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        ComPtr<IMFVirtualCamera> camera;
        EXPECT_EQ(MFCreateVirtualCamera(c.type, static_cast<MFVirtualCameraLifetime>(c.lifetime),
                                        static_cast<MFVirtualCameraAccess>(c.access), c.friendly, c.source, nullptr, 0,
                                        camera.GetAddressOf()),
                  c.expected)
            << c.name;
        // A failed call has to leave the output pointer null, or the ComPtr would hold something
        // it was never given.
        EXPECT_EQ(camera.Get(), nullptr);
    }

    ComPtr<IMFVirtualCamera> session;
    ASSERT_EQ(MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
                                    MFVirtualCameraAccess_CurrentUser, L"Session camera", source, nullptr, 0,
                                    session.GetAddressOf()),
              S_OK);
    ASSERT_EQ(session->Start(nullptr), S_OK);
    const auto listed = mf::list_virtual_cameras(MFVirtualCameraAccess_CurrentUser);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].friendly_name, "Session camera");
    EXPECT_EQ(listed[0].lifetime, MFVirtualCameraLifetime_Session);
    // Dropping the last reference is enough to end a session camera: Remove() isn't called, and
    // the list is empty right after.
    session.Reset();
    EXPECT_TRUE(mf::list_virtual_cameras(MFVirtualCameraAccess_CurrentUser).empty());

    // A shut-down camera does nothing more.
    ASSERT_EQ(MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_System,
                                    MFVirtualCameraAccess_AllUsers, L"Vantorel", source, nullptr, 0,
                                    session.GetAddressOf()),
              S_OK);
    // Shutdown is final for the object: Start and Remove both answer MF_E_SHUTDOWN afterwards,
    // although neither had been called before.
    ASSERT_EQ(session->Shutdown(), S_OK);
    EXPECT_EQ(session->Start(nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(session->Remove(), MF_E_SHUTDOWN);
    // The reference has to go before the count of live objects at the end, which would otherwise
    // find this camera. The count also covers the refused calls above, so an object leaked there
    // would show up.
    session.Reset();
    MFShutdown();
    EXPECT_EQ(com::live_objects(), 0u);
}

}  // namespace
}  // namespace vantorel
