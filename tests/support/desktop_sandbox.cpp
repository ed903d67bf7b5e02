/*
 * Reruns the current gtest test in a child process whose environment points at temporary folders
 * and a private bus. One environment variable both marks the child and carries the sandbox
 * folder's path. Inside, a test can install a script as the default application, open something,
 * then poll the script's file for what it was given.
 */
#include "tests/support/desktop_sandbox.hpp"

#include "tests/support/dbus.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSandboxVariable = "VANTOREL_DESKTOP_SANDBOX";

}  // namespace

bool ran_in_sandbox() {
    // Set for the child below, so the second pass through the same test goes on with its body
    // instead of starting another child.
    if (std::getenv(kSandboxVariable)) return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Folder and bus are declared before the child and so outlive it. Both go when this returns,
    // so files the test makes there have to be checked inside the sandbox.
    TempDir dir;
    PrivateBus bus;
    for (const char* sub : {"home", "data/applications", "config", "cache", "state"}) {
        fs::create_directories(dir.path() / sub);
    }
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    Process child({exe, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                  {{kSandboxVariable, dir.path().string()},
                   {"HOME", (dir.path() / "home").string()},
                   {"XDG_DATA_HOME", (dir.path() / "data").string()},
                   {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                   {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
                   {"XDG_STATE_HOME", (dir.path() / "state").string()},
                   {"XDG_DATA_DIRS", "/usr/share"},
                   {"XDG_CURRENT_DESKTOP", "X-Vantorel-Test"},
                   {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const auto code = child.wait_exit(100s);
    std::string report;
    for (const auto& line : child.lines()) report += line + "\n";
    // An empty optional does not equal 0, so a missing exit code fails too. The child's output
    // goes into the message to show which of its checks failed.
    EXPECT_EQ(code, std::optional<int>(0)) << report << child.error_text();
    return true;
}

fs::path sandbox() {
    const char* dir = std::getenv(kSandboxVariable);
    return dir ? fs::path(dir) : fs::path();
}

fs::path install_launch_recorder() {
    const fs::path box = sandbox();
    const fs::path script = box / "record.sh";
    // Appends, so launches add up, one line for each. Keeping just the first argument fits the
    // single %u in the entry below.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (box / "launched").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const std::string types = "text/plain;inode/directory;image/jpeg;image/png;video/mp4;video/x-matroska;";
    std::ofstream(box / "data/applications/vantorel-record.desktop")
        << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << script.string() << " %u\nMimeType=" << types
        << "\n";
    // Where GIO looks: the configuration folder of this process (a test may
    // have moved it since the sandbox began).
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path config_dir = config ? fs::path(config) : box / "config";
    fs::create_directories(config_dir);
    std::ofstream list(config_dir / "mimeapps.list");
    list << "[Default Applications]\n";
    for (const char* type : {"text/plain", "inode/directory", "image/jpeg", "image/png", "video/mp4", "video/x-matroska"}) {
        list << type << "=vantorel-record.desktop\n";
    }
    return box / "launched";
}

std::vector<std::string> wait_launched(const fs::path& file, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each round reads the whole file anew; without clearing, lines from an earlier round
        // would count twice and could reach count too soon. A file that does not exist yet gives
        // no lines, and the wait goes on.
        lines.clear();
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(20ms);
    }
    return lines;
}

std::string as_path(const std::string& text) {
    if (!text.starts_with("file://")) return text;
    gchar* path = g_filename_from_uri(text.c_str(), nullptr, nullptr);
    // GLib gives null for a URI it cannot convert; the marker then shows up in the failed
    // comparison.
    std::string out = path ? path : "<not a file uri>";
    g_free(path);
    return out;
}

}  // namespace vantorel::testing
