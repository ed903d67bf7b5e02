// The windowed program as a process: one instance per user, the hand-over
// of a second start, and the start-up errors. Every run gets its own X
// server, its own session bus and its own per-user folders.
#include "tests/support/dbus.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kApp = VANTOREL_BINARY_DIR "/bin/vantorel_app";
constexpr const char* kAlreadyRunning = "Vantorel is already running.";
// Long enough for a cold GStreamer registry and Mesa on a busy machine.
constexpr auto kWindowLimit = 30s;

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (check()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Log records start with their time stamp in brackets; anything else on
// standard error is a message of the program itself.
std::vector<std::string> messages(const std::string& error_text) {
    std::vector<std::string> out;
    for (auto& line : split_lines(error_text)) {
        if (!line.starts_with("[")) out.push_back(line);
    }
    return out;
}

// Our own connection to the test's X server, to find, hide and inspect the
// program's window the way a desktop would.
class XClient {
public:
    explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~XClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const { return display_ != nullptr; }

    // Top-level windows titled "Vantorel", mapped or not. With no window
    // manager on the test server, top-level windows are the root's children.
    std::vector<::Window> program_windows() {
        ::Window root_return = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        std::vector<::Window> found;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count) == 0) {
            return found;
        }
        for (unsigned int i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
                if (std::string(name) == "Vantorel") found.push_back(children[i]);
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    std::optional<::Window> wait_for_window(std::chrono::milliseconds limit) {
        std::optional<::Window> window;
        eventually(
            [&] {
                auto windows = program_windows();
                if (windows.empty() || !viewable(windows.front())) return false;
                window = windows.front();
                return true;
            },
            limit);
        return window;
    }

    bool viewable(::Window w) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, w, &attributes) == 0) return false;
        return attributes.map_state == IsViewable;
    }

    std::pair<int, int> size(::Window w) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, w, &attributes);
        return {attributes.width, attributes.height};
    }

    std::pair<std::string, std::string> class_hint(::Window w) {
        XClassHint hint{};
        std::pair<std::string, std::string> out;
        if (XGetClassHint(display_, w, &hint) != 0) {
            if (hint.res_name != nullptr) out.first = hint.res_name;
            if (hint.res_class != nullptr) out.second = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return out;
    }

    // What a tray "hide" leaves: the window unmapped, still there.
    void hide(::Window w) {
        XUnmapWindow(display_, w);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// Private per-user folders, X server and session bus for each case.
class AppStartProcess : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* dir : {"home", "config", "state", "runtime", "cache"}) {
            fs::create_directories(root_.path() / dir);
            ::chmod((root_.path() / dir).c_str(), 0700);
        }
        xvfb_ = std::make_unique<testing::Xvfb>();
        bus_ = std::make_unique<testing::PrivateBus>();
        x_ = std::make_unique<XClient>(xvfb_->display());
        ASSERT_TRUE(x_->connected()) << "cannot reach the test's X server " << xvfb_->display();
    }

    std::map<std::string, std::string> environment() const {
        return {
            {"HOME", (root_.path() / "home").string()},
            {"XDG_CONFIG_HOME", (root_.path() / "config").string()},
            {"XDG_STATE_HOME", (root_.path() / "state").string()},
            {"XDG_RUNTIME_DIR", (root_.path() / "runtime").string()},
            {"XDG_CACHE_HOME", (root_.path() / "cache").string()},
            {"DISPLAY", xvfb_->display()},
            {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
            {"VANTOREL_LOG_STYLE", "never"},
        };
    }

    std::unique_ptr<testing::Process> start(std::map<std::string, std::string> extra = {}) {
        auto env = environment();
        for (auto& [name, value] : extra) env[name] = value;
        return std::make_unique<testing::Process>(std::vector<std::string>{kApp}, env);
    }

    // Starts one instance and waits until its window is up.
    std::unique_ptr<testing::Process> start_first(std::map<std::string, std::string> extra = {}) {
        auto first = start(std::move(extra));
        const auto window = x_->wait_for_window(kWindowLimit);
        EXPECT_TRUE(window) << "no window; the program wrote:\n" << first->error_text();
        return first;
    }

    // A second start ends at once with the hand-over message and code 0.
    void expect_hand_over(testing::Process& second, std::chrono::milliseconds limit = 3s) {
        const auto code = second.wait_exit(limit);
        ASSERT_TRUE(code) << "still running after the limit; it wrote:\n" << second.error_text();
        EXPECT_EQ(*code, 0) << second.error_text();
        EXPECT_EQ(messages(second.error_text()), std::vector<std::string>{kAlreadyRunning}) << second.error_text();
        EXPECT_TRUE(second.lines().empty());
    }

    testing::TempDir root_;
    std::unique_ptr<testing::Xvfb> xvfb_;
    std::unique_ptr<testing::PrivateBus> bus_;
    std::unique_ptr<XClient> x_;
};

TEST_F(AppStartProcess, FirstStartOpensTheMainWindow) {
    auto first = start_first();
    const auto windows = x_->program_windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(x_->size(windows[0]), std::make_pair(1280, 800));
    EXPECT_EQ(x_->class_hint(windows[0]), std::make_pair(std::string("com.vantorel.app"), std::string("com.vantorel.app")));
    EXPECT_FALSE(first->wait_exit(0ms)) << first->error_text();
    // The lock file stays in the data folder.
    EXPECT_TRUE(fs::is_regular_file(root_.path() / "state" / "Vantorel" / "vantorel-app.lock"));
}

TEST_F(AppStartProcess, SecondStartBringsTheHiddenWindowBack) {
    auto first = start_first();
    const auto windows = x_->program_windows();
    ASSERT_EQ(windows.size(), 1u);
    x_->hide(windows[0]);
    ASSERT_TRUE(eventually([&] { return !x_->viewable(windows[0]); }, kWindowLimit));

    // The hand-over starts no GStreamer: a registry of its own would
    // appear the moment it did.
    const auto registry = root_.path() / "second-registry.bin";
    const auto started = Clock::now();
    auto second = start({{"GST_REGISTRY_1_0", registry.string()}});
    expect_hand_over(*second);
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_FALSE(fs::exists(registry));

    EXPECT_TRUE(eventually([&] { return x_->viewable(windows[0]); }, kWindowLimit)) << first->error_text();
    EXPECT_EQ(x_->program_windows().size(), 1u);
    EXPECT_FALSE(first->wait_exit(0ms)) << first->error_text();
}

TEST_F(AppStartProcess, SecondStartWithTheWindowShownChangesNothing) {
    auto first = start_first();
    auto second = start();
    expect_hand_over(*second);
    ASSERT_EQ(x_->program_windows().size(), 1u);
    EXPECT_TRUE(x_->viewable(x_->program_windows()[0]));
    EXPECT_FALSE(first->wait_exit(0ms));
}

TEST_F(AppStartProcess, FourStartsAtOnceLeaveOne) {
    std::vector<std::unique_ptr<testing::Process>> starts;
    for (int i = 0; i < 4; ++i) starts.push_back(start());
    ASSERT_TRUE(x_->wait_for_window(kWindowLimit));
    const auto ended = [&] {
        return std::count_if(starts.begin(), starts.end(), [](auto& p) { return p->wait_exit(0ms).has_value(); });
    };
    eventually([&] { return ended() >= 3; }, 10s);
    int handed_over = 0;
    int running = 0;
    for (auto& p : starts) {
        const auto code = p->wait_exit(0ms);
        if (!code) {
            ++running;
            continue;
        }
        EXPECT_EQ(*code, 0) << p->error_text();
        EXPECT_EQ(messages(p->error_text()), std::vector<std::string>{kAlreadyRunning}) << p->error_text();
        ++handed_over;
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(handed_over, 3);
    EXPECT_EQ(x_->program_windows().size(), 1u);
}

TEST_F(AppStartProcess, RestartAfterTheFirstWasKilled) {
    {
        auto first = start_first();
        first->kill();
        ASSERT_EQ(first->wait_exit(10s), 128 + 9);
    }
    // The kernel dropped the lock; the socket file is left behind.
    EXPECT_TRUE(fs::exists(fs::symlink_status(root_.path() / "runtime" / ("vantorel-" + std::to_string(::geteuid())) /
                                               "vantorel-app.sock")));
    ASSERT_TRUE(eventually([&] { return x_->program_windows().empty(); }, 5s));

    auto again = start_first();
    EXPECT_FALSE(again->wait_exit(0ms)) << again->error_text();
    const auto windows = x_->program_windows();
    ASSERT_EQ(windows.size(), 1u);
    // The new instance listens where the old socket was.
    x_->hide(windows[0]);
    ASSERT_TRUE(eventually([&] { return !x_->viewable(windows[0]); }, kWindowLimit));
    auto third = start();
    expect_hand_over(*third);
    EXPECT_TRUE(eventually([&] { return x_->viewable(windows[0]); }, kWindowLimit)) << again->error_text();
}

// Logging out, a service manager and Ctrl+C end the program the way
// closing its window does: the window goes, code 0, the last log line out.
TEST_F(AppStartProcess, StopSignalsEndItAsClosingDoes) {
    const std::pair<int, std::string> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [number, name] : signals) {
        SCOPED_TRACE(name);
        auto app = start_first();
        app->signal(number);
        const auto code = app->wait_exit(kWindowLimit);
        ASSERT_TRUE(code) << app->error_text();
        EXPECT_EQ(*code, 0) << app->error_text();
        EXPECT_NE(app->error_text().find(name + " received; ending"), std::string::npos) << app->error_text();
        EXPECT_TRUE(x_->program_windows().empty());
    }
}

TEST_F(AppStartProcess, NoDisplayIsAnError) {
    auto env = environment();
    env.erase("DISPLAY");
    testing::Process app({"/usr/bin/env", "-u", "DISPLAY", kApp}, env);
    const auto code = app.wait_exit(kWindowLimit);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    const auto said = messages(app.error_text());
    ASSERT_EQ(said.size(), 1u) << app.error_text();
    EXPECT_TRUE(said[0].starts_with("Error: could not open the window: ")) << said[0];
    EXPECT_TRUE(app.error_text().ends_with("\n")) << "the line is ended: " << app.error_text();
    EXPECT_TRUE(x_->program_windows().empty());
}

// Without a lock file we can use there is no telling whether another
// instance runs: the program warns and runs rather than refusing for good.
TEST_F(AppStartProcess, UnusableLockRunsWithAWarning) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> block;
    };
    const Case cases[] = {
        {"a folder where the lock file belongs",
         [](const fs::path& root) { fs::create_directories(root / "state" / "Vantorel" / "vantorel-app.lock"); }},
        {"no data folder at all: files where the state and runtime folders belong",
         [](const fs::path& root) {
             fs::remove_all(root / "state");
             fs::remove_all(root / "runtime");
             std::ofstream(root / "state") << "";
             std::ofstream(root / "runtime") << "";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir root;
        for (const char* dir : {"home", "config", "state", "runtime"}) {
            fs::create_directories(root.path() / dir);
            ::chmod((root.path() / dir).c_str(), 0700);
        }
        c.block(root.path());
        auto app = start({{"HOME", (root.path() / "home").string()},
                          {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                          {"XDG_STATE_HOME", (root.path() / "state").string()},
                          {"XDG_RUNTIME_DIR", (root.path() / "runtime").string()}});
        ASSERT_TRUE(x_->wait_for_window(kWindowLimit)) << app->error_text();
        EXPECT_FALSE(app->wait_exit(0ms)) << app->error_text();
        EXPECT_NE(app->error_text().find("running without the single-instance guarantee"), std::string::npos)
            << app->error_text();
        app.reset();
        ASSERT_TRUE(eventually([&] { return x_->program_windows().empty(); }, 10s));
    }
}

// Log colour as the program sets it up: a run that warns (its lock file
// cannot be opened) and then ends at once (no display).
TEST(LogStyleProcess, ColourOnlyWhenAsked) {
    struct Case {
        std::map<std::string, std::string> env;
        bool colour;
    };
    const Case cases[] = {
        {{{"VANTOREL_LOG_STYLE", "always"}}, true},
        {{{"VANTOREL_LOG_STYLE", "always"}, {"NO_COLOR", "1"}}, true},
        {{{"VANTOREL_LOG_STYLE", "never"}}, false},
        {{{"VANTOREL_LOG_STYLE", "auto"}}, false},  // standard error is a pipe here
        {{{"VANTOREL_LOG_STYLE", "auto"}, {"NO_COLOR", "1"}}, false},
    };
    for (const auto& c : cases) {
        testing::TempDir root;
        fs::create_directories(root.path() / "state" / "Vantorel" / "vantorel-app.lock");
        fs::create_directories(root.path() / "runtime");
        ::chmod((root.path() / "runtime").c_str(), 0700);
        auto env = c.env;
        env["HOME"] = root.path().string();
        env["XDG_STATE_HOME"] = (root.path() / "state").string();
        env["XDG_RUNTIME_DIR"] = (root.path() / "runtime").string();
        env["XDG_CACHE_HOME"] = (root.path() / "cache").string();
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root.path() / "no-bus").string();
        env["TERM"] = "xterm-256color";
        env.try_emplace("NO_COLOR", "");
        testing::Process app({"/usr/bin/env", "-u", "DISPLAY", kApp}, env);
        ASSERT_EQ(app.wait_exit(kWindowLimit), 1);
        const std::string text = app.error_text();
        SCOPED_TRACE(text);
        ASSERT_NE(text.find("single-instance guarantee"), std::string::npos);
        EXPECT_EQ(text.find('\x1b') != std::string::npos, c.colour);
    }
}

}  // namespace
}  // namespace vantorel
