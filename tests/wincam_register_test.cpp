// Registering and removing the virtual camera against a class store and a
// virtual-camera store in temporary folders.
#include "log_capture.hpp"
#include "platform_env.hpp"
#include "wincam.hpp"

#include "mf/virtual_camera.hpp"
#include "registry/registry.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// Shared by the helper that writes the class registration and by the check that removal leaves it
// in place, so both work on the same key.
const wchar_t* const kClassKey = L"Software\\Classes\\CLSID\\{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}\\InprocServer32";

void install_camera_library() {
    // Only the registration is written; the tests create no library file at this path.
    const std::wstring path = L"/opt/vantorel/libvantorel_camera.so";
    // A null value name sets the key's default value. The size is in bytes and counts the
    // terminator: the path has 35 characters, so 36 * sizeof(wchar_t) bytes are written.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kClassKey, nullptr, REG_SZ, path.c_str(),
                              static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

TEST(WincamRegistration, FailsUntilTheCameraLibraryIsInstalled) {
    testing::PlatformRoots roots;
    testing::LogCapture logs("vantorel_receiver::wincam");

    // Must run before install_camera_library(), since the refusal under test depends on the class
    // key being absent.
    auto refused = wincam::register_camera();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "the Vantorel camera isn't installed on this PC (Class not registered (0x80040154))");
    // A refused registration must leave no trace: no camera entry and no captured log line.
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
    // Looks at the disk itself, to show that the entry landed under this test's own state folder.
    EXPECT_TRUE(std::filesystem::exists(roots.state.path() / "Vantorel" / "virtual-cameras"));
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
    ASSERT_EQ(mf::list_virtual_cameras(MFVirtualCameraAccess_CurrentUser).size(), 1u);

    auto removed = wincam::remove_camera();
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(mf::list_virtual_cameras(MFVirtualCameraAccess_CurrentUser).empty());
    EXPECT_EQ(logs.count("info: virtual camera \"Vantorel\" removed"), 1u);
    // The class registration is the camera library's own and stays.
    DWORD size = 0;
    // With no data buffer the call only asks for the size, so success shows that the string value
    // still exists without reading it.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kClassKey, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size),
              ERROR_SUCCESS);
}

TEST(WincamRegistration, UnwritableStateFolderIsReportedWithTheWindowsError) {
    testing::PlatformRoots roots;
    install_camera_library();
    // A file where the user's state folder should be.
    testing::TempDir other;
    // A regular file can't hold subfolders, so no store folder can be created beneath this path.
    const auto blocker = other.path() / "state-file";
    { std::FILE* f = std::fopen(blocker.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    // Set after PlatformRoots so that this value is the one in force when register_camera() runs.
    testing::ScopedEnv state("XDG_STATE_HOME", blocker.string());

    auto refused = wincam::register_camera();
    ASSERT_FALSE(refused);
    // rfind with position 0 matches only at the start, so this is a prefix test. The error text
    // inside the parentheses is left open.
    EXPECT_EQ(refused.error().message().rfind("the Vantorel camera isn't installed on this PC (", 0), 0u)
        << refused.error().message();
}

}  // namespace
}  // namespace vantorel
