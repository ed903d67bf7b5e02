/*
 * Checks how the contents of a program folder decide three GStreamer environment variables. Each
 * test lays out files, links or folders under a temporary folder, calls
 * gst::use_bundled_plugins_beside and reads the variables back. The fixture first sets them to
 * "inherited", so a value left alone can be told from one that was replaced. The environment
 * belongs to the whole process, so the fixture saves it before the first change and restores it
 * after the test.
 */
#include "receiver/media/gst_environment.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kVariables = {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SCANNER_1_0",
                                                   "GST_REGISTRY_1_0"};

// Keeps an unset variable apart from an empty one, which TearDown needs. The text is copied
// because a later setenv may invalidate the pointer getenv returned.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Makes the parent folders first, since ofstream creates none and would fail silently. The file is
// empty and not executable.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
}

// A fake program folder, and the per-user folders pointed into the same
// temporary folder; the variables it touches are put back afterwards.
class GstBundledPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        // Must run before the setenv calls below, or the test's own values would be saved and
        // restored.
        for (const char* name : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SCANNER_1_0", "GST_REGISTRY_1_0",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            saved_.push_back({name, env(name)});
        }
        for (const char* name : kVariables) ::setenv(name, "inherited", 1);
        ::setenv("XDG_STATE_HOME", (temp_.path() / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (temp_.path() / "state").c_str(), 1);
        program_ = temp_.path() / "bin";
        fs::create_directories(program_);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    testing::TempDir temp_;
    fs::path program_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(GstBundledPlugins, PluginsAndScannerSetAllThree) {
    // The folder stays empty: its existence is enough, with no plug-in inside.
    fs::create_directories(program_ / "gstreamer" / "plugins");
    touch(program_ / "gst-plugin-scanner");
    gst::use_bundled_plugins_beside(program_);
    EXPECT_EQ(env("GST_PLUGIN_SYSTEM_PATH_1_0"), (program_ / "gstreamer" / "plugins").string());
    EXPECT_EQ(env("GST_PLUGIN_SCANNER_1_0"), (program_ / "gst-plugin-scanner").string());
    // The registry goes to the per-user folder, not beside the program. Both XDG variables name
    // the same folder, so this path holds whichever is used.
    EXPECT_EQ(env("GST_REGISTRY_1_0"), (temp_.path() / "state" / "Vantorel" / "gstreamer-registry.bin").string());
}

TEST_F(GstBundledPlugins, MissingScannerSetsExactlyTwo) {
    ::unsetenv("GST_PLUGIN_SCANNER_1_0");
    fs::create_directories(program_ / "gstreamer" / "plugins");
    gst::use_bundled_plugins_beside(program_);
    EXPECT_EQ(env("GST_PLUGIN_SYSTEM_PATH_1_0"), (program_ / "gstreamer" / "plugins").string());
    EXPECT_EQ(env("GST_PLUGIN_SCANNER_1_0"), std::nullopt);
    EXPECT_EQ(env("GST_REGISTRY_1_0"), (temp_.path() / "state" / "Vantorel" / "gstreamer-registry.bin").string());
}

TEST_F(GstBundledPlugins, DanglingScannerLinkStillCounts) {
    fs::create_directories(program_ / "gstreamer" / "plugins");
    // The target is never created, so a check that follows links would call the scanner missing.
    // The link's own path is expected.
    fs::create_symlink(program_ / "nowhere", program_ / "gst-plugin-scanner");
    gst::use_bundled_plugins_beside(program_);
    EXPECT_EQ(env("GST_PLUGIN_SCANNER_1_0"), (program_ / "gst-plugin-scanner").string());
}

TEST_F(GstBundledPlugins, PluginsFolderThroughALinkCounts) {
    fs::create_directories(temp_.path() / "elsewhere");
    fs::create_directories(program_ / "gstreamer");
    fs::create_directory_symlink(temp_.path() / "elsewhere", program_ / "gstreamer" / "plugins");
    gst::use_bundled_plugins_beside(program_);
    // The path is expected as spelled through the link, not resolved to "elsewhere".
    EXPECT_EQ(env("GST_PLUGIN_SYSTEM_PATH_1_0"), (program_ / "gstreamer" / "plugins").string());
}

// Whatever stands where the plug-in folder belongs, unless it is a folder,
// leaves every inherited value alone.
TEST_F(GstBundledPlugins, NoPluginFolderSetsNothing) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& program);
    };
    const Case cases[] = {
        {"nothing beside the program", [](const fs::path&) {}},
        {"a file named plugins",
         [](const fs::path& program) { touch(program / "gstreamer" / "plugins"); }},
        {"a file named gstreamer",
         [](const fs::path& program) { touch(program / "gstreamer"); }},
        {"a dangling link named plugins",
         [](const fs::path& program) {
             fs::create_directories(program / "gstreamer");
             fs::create_symlink(program / "nowhere", program / "gstreamer" / "plugins");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so each starts from an empty one. Otherwise the file named
        // gstreamer would still be there when the last case creates a folder of that name.
        fs::remove_all(program_);
        fs::create_directories(program_);
        // Present in every case, to show that a scanner without a plug-in folder sets nothing, not
        // even its own variable.
        touch(program_ / "gst-plugin-scanner");
        c.make(program_);
        gst::use_bundled_plugins_beside(program_);
        for (const char* name : kVariables) EXPECT_EQ(env(name), "inherited") << name;
    }
}

}  // namespace
}  // namespace vantorel
