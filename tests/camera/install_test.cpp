// install-camera.sh: before it runs, the receiver cannot register the
// virtual camera; after it, it can, and the camera host finds the library.
#include "receiver/camera_output/wincam.hpp"
#include "tests/support/platform_env.hpp"
#include "tools/camera_host/library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

extern char** environ;

namespace vantorel {
namespace {

const std::filesystem::path kBin = std::filesystem::path(VANTOREL_BINARY_DIR) / "bin";

// Runs the script with this process's environment; its exit status.
int run_script(const std::filesystem::path& script) {
    const std::string path = script.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(CameraInstall, RegisteringTheCameraNeedsTheInstalledLibrary) {
    testing::PlatformRoots roots;
    auto before = wincam::register_camera();
    ASSERT_FALSE(before);
    EXPECT_THAT(before.error().message(), ::testing::StartsWith("the Vantorel camera isn't installed on this PC ("));
    EXPECT_FALSE(camera_host::find_camera("Vantorel"));

    ASSERT_EQ(run_script(kBin / "install-camera.sh"), 0);
    auto after = wincam::register_camera();
    EXPECT_TRUE(after) << after.error().message();
    auto entry = camera_host::find_camera("Vantorel");
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(std::filesystem::canonical(entry->library), std::filesystem::canonical(kBin / "libvantorel_camera.so"));

    // Installing again changes nothing.
    EXPECT_EQ(run_script(kBin / "install-camera.sh"), 0);
    EXPECT_TRUE(wincam::register_camera());
}

}  // namespace
}  // namespace vantorel
