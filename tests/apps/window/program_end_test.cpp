// The end of the windowed program with a recording running: the program's
// window, frame loop, real tray and real engine in a child of their own (the
// end ends the process), against the phone simulator on 127.0.0.1. The
// tray's Quit and the stop signals take the one way out that closing the
// window takes: the recording plays, no recording starts on the way out,
// and effects not yet handed to the engine are saved.
#include "apps/window/app/loop.hpp"
#include "apps/window/tray/menu.hpp"
#include "platform/signals/stop_signals.hpp"
#include "receiver/capture/recorder.hpp"
#include "receiver/media/gst.hpp"
#include "tests/support/child_output.hpp"
#include "tests/support/dbus.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/recording_check.hpp"
#include "tests/support/tray_host.hpp"
#include "tests/support/xvfb.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeWatcher;
namespace fs = std::filesystem;

// Longer than any end of the program may take (the recording's limit and
// the icon's withdrawal), so a frame held this long outlasts an end that
// did not wait for the frame loop.
constexpr auto kHeldFrame = 8s;

// Reads one line from fd, or nothing by the deadline.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, testing::remaining_ms(deadline)) <= 0) return std::nullopt;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

void report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

// The window's control for the signal thread, as the program's start-up
// keeps it.
class ControlSlot {
public:
    void set(const MainWindowControl& control) {
        std::lock_guard lock(mutex_);
        control_ = control;
    }
    void quit() {
        std::lock_guard lock(mutex_);
        if (control_) window::quit_program(*control_);
    }

private:
    std::mutex mutex_;
    std::optional<MainWindowControl> control_;
};

// The program in the child: it connects to the phone, starts a recording
// once video comes and reports "recording <path>". With `hold_effects` it
// then holds effects the engine has not been given (as a held slider does)
// and keeps that frame for kHeldFrame after reporting "held". Any frame drawn
// after the recording stopped clicks Record again and reports "again" when a
// recording started.
[[noreturn]] void run_program(int go_fd, int report_fd, const net::SocketAddress& phone, bool hold_effects) {
    char go = 0;
    if (::read(go_fd, &go, 1) != 1) ::_exit(2);
    // Mesa's softpipe rather than llvmpipe: the unwind tables llvmpipe's JIT
    // registers make the address sanitizer's slow unwinder (the leak
    // check's setting) lock itself up inside a malloc.
    ::setenv("GALLIUM_DRIVER", "softpipe", 1);
    ControlSlot slot;
    auto stop = signals::StopSignals::start([&slot](int) { slot.quit(); });
    if (!stop) ::_exit(6);
    bool recording = false;
    bool clicked_again = false;
    shell::LoopOptions options;
    options.args = {"vantorel_app"};
    options.on_window = [&](const MainWindowControl& control) { slot.set(control); };
    options.on_start = [&](ReceiverApp& app) {
        if (!app.tray_present) {
            report(report_fd, "no tray");
            ::_exit(3);
        }
        engine::connect(app.engine, ConnectTarget::at(phone));
    };
    options.after_frame = [&](ReceiverApp& app, GLFWwindow*) {
        if (!recording) {
            const EngineStatus status = engine::status(app.engine);
            if (!status.session || status.session->frames_decoded < 5) return true;
            if (!engine::start_recording(app.engine)) return true;
            auto started = capture::status(*app.engine.recorder);
            if (!started) return true;
            recording = true;
            report(report_fd, "recording " + started->path.string());
            if (hold_effects) {
                Effects held;
                held.look = Look::vivid;
                app.pending_effects = held;
                report(report_fd, "held");
                std::this_thread::sleep_for(kHeldFrame);
            }
            return true;
        }
        if (!clicked_again && !capture::status(*app.engine.recorder)) {
            clicked_again = true;
            if (engine::start_recording(app.engine)) report(report_fd, "again");
        }
        return true;
    };
    const Status ran = shell::run_loop(options);
    ::_exit(ran ? 0 : 4);
}

struct EndCase {
    const char* name;
    int signal = 0;  // 0: the tray's Quit
    bool hold_effects = false;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ProgramEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEnd, FinishesTheRecordingStartsNoOtherAndEndsWithZero) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    const EndCase c = GetParam();
    testing::EngineFolders folders;
    Settings s = folders.settings();
    s.onboarded = true;
    ASSERT_TRUE(save_settings(s));
    testing::Xvfb xvfb;
    testing::ScopedEnv display("DISPLAY", xvfb.display());
    testing::PrivateBus bus;
    testing::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address());

    // The child is made before this process starts any thread of its own;
    // the phone simulator runs in it, beside the program.
    int go[2], from_child[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(go[1]);
        ::close(from_child[0]);
        auto phone = fake_phone::Phone::start(testing::small_phone(true, "Desk Phone"));
        if (!phone) ::_exit(5);
        run_program(go[0], from_child[1], (*phone)->address(), c.hold_effects);
    }
    ::close(go[0]);
    ::close(from_child[1]);

    FakeWatcher watcher(bus.address(), FakeWatcher::Mode::with_host);
    testing::TrayHost host(bus.address());
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);

    const auto first = read_line(from_child[0], Clock::now() + 60s);
    if (!first || !first->starts_with("recording ")) {
        const auto end = testing::collect_child(pid, from_child[0], 1ms);
        FAIL() << "the program " << (first ? "said " + *first : std::string("never started a recording"))
               << "; it ended with status " << end.status;
    }
    const fs::path recording = first->substr(std::string("recording ").size());
    if (c.hold_effects) {
        ASSERT_EQ(read_line(from_child[0], Clock::now() + 10s), "held");
    }
    ASSERT_TRUE(watcher.wait_items(1, 10s));
    const std::string name = watcher.items().front();
    // Some seconds of video in the file before the end.
    EXPECT_TRUE(testing::wait_until(
        [&] {
            std::error_code ec;
            return fs::file_size(recording, ec) > 0 && !ec;
        },
        30s));
    std::this_thread::sleep_for(2s);

    if (c.signal != 0) {
        ASSERT_EQ(::kill(pid, c.signal), 0);
    } else {
        ASSERT_TRUE(host.click(name, tray::kQuitEntry + 1));
    }
    const auto end = testing::collect_child(pid, from_child[0], 60s);
    ASSERT_FALSE(end.timed_out) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
    EXPECT_EQ(WEXITSTATUS(end.status), 0);
    EXPECT_EQ(end.output.find("again"), std::string::npos) << "a Record click started a recording on the way out";
    EXPECT_FALSE(host.has_owner(name)) << "the icon's name outlived the program";

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(recording.parent_path())) files.push_back(entry.path());
    EXPECT_EQ(files, std::vector<fs::path>{recording});

    ASSERT_TRUE(gst::init());
    const testing::FileReport played = testing::inspect(recording);
    EXPECT_EQ(played.error, "") << recording;
    ASSERT_TRUE(played.decoded.contains("video"));
    EXPECT_GT(played.decoded.at("video").end, GST_SECOND) << "less than a second of video played";

    if (c.hold_effects) {
        EXPECT_EQ(load_settings().effects.look, Look::vivid) << "the held effects were not saved";
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramEnd,
                         ::testing::Values(EndCase{"Sigterm", SIGTERM}, EndCase{"Sigint", SIGINT},
                                           EndCase{"Sighup", SIGHUP}, EndCase{"TrayQuit"},
                                           EndCase{"TrayQuitWithEffectsHeld", 0, true}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel
