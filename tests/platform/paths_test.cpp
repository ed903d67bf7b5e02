#include "platform/paths/folders.hpp"
#include "tests/support/platform_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// The per-user folders point into a fresh temporary folder.
class DataDir : public ::testing::Test {
protected:
    testing::TempDir temp_;
    const fs::path root_ = temp_.path();
    testing::ScopedEnv home_{"HOME", (root_ / "home").string()};
    testing::ScopedEnv state_{"XDG_STATE_HOME", (root_ / "state").string()};
    testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (root_ / "runtime").string()};

    void SetUp() override {
        fs::create_directories(root_ / "runtime");
        ::chmod((root_ / "runtime").c_str(), 0700);
    }
};

TEST_F(DataDir, IsPrivate) {
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    auto dir = paths::data_dir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, root_ / "state" / "Vantorel");
    EXPECT_EQ(mode(*dir), 0700u);

    // No state folder known: a private folder of this user, not the shared
    // temporary folder itself.
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    dir = paths::data_dir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(dir->parent_path(), root_ / "runtime");
    EXPECT_EQ(mode(*dir), 0700u);

    // The state folder cannot be made (a file is in the way): the private one.
    ::setenv("XDG_STATE_HOME", (root_ / "blocked").c_str(), 1);
    std::ofstream(root_ / "blocked") << "not a folder";
    dir = paths::data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->parent_path(), root_ / "runtime");
}

}  // namespace
}  // namespace vantorel
