// The tray against a running engine and the phone simulator, each case in
// the isolated child (the engine browses by mDNS there): the status item's
// rules, the phone item, a long run of ticks and clicks for the thread
// checker, and Quit in the real program with a recording running.
#include "apps/window/app/loop.hpp"
#include "apps/window/tray/menu.hpp"
#include "apps/window/tray/tray.hpp"
#include "receiver/capture/recorder.hpp"
#include "tests/support/child_output.hpp"
#include "tests/support/dbus.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tray_host.hpp"
#include "tests/support/ui/fakes.hpp"
#include "tests/support/xvfb.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeWatcher;
namespace fs = std::filesystem;

// A listener on 127.0.0.1 whose queue is full: one connection waits in it
// unaccepted, so the next one's handshake gets no answer and a receiver
// stays "connecting" until its own time limit.
class FullListener {
public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(at.sin_port);
        queued_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (queued_ < 0 || ::connect(queued_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            throw std::runtime_error("cannot fill the listener's queue");
        }
    }
    ~FullListener() {
        ::close(queued_);
        ::close(listener_);
    }
    net::SocketAddress address() const { return net::SocketAddress::v4_loopback(port_); }

private:
    int listener_ = -1;
    int queued_ = -1;
    uint16_t port_ = 0;
};

std::unique_ptr<fake_phone::Phone> phone_named(const std::string& name, bool video) {
    auto phone = fake_phone::Phone::start(testing::small_phone(video, name));
    if (!phone) throw std::runtime_error(phone.error().message());
    return std::move(*phone);
}

// The desktop and the engine of a live case.
struct LiveTray {
    LiveTray() {
        Settings s = folders.settings();
        s.onboarded = true;
        engine = engine::start(s);
        control.viewport = viewport;
    }

    std::unique_ptr<tray::RunningTray> start(std::chrono::milliseconds tick) {
        tray::TrayOptions options;
        options.tick = tick;
        options.end_process = [](int) {};
        auto started = tray::start_owned(engine, control, options);
        if (!started) throw std::runtime_error(started.error().message());
        name = (*started)->bus_name();
        return std::move(*started);
    }

    testing::EngineFolders folders;
    testing::PrivateBus bus;
    testing::ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    FakeWatcher watcher{bus.address(), FakeWatcher::Mode::with_host};
    testing::TrayHost host{bus.address()};
    Engine engine;
    testing::StopAtEnd stop_engine{engine};
    std::shared_ptr<testing::FakeViewport> viewport = std::make_shared<testing::FakeViewport>();
    MainWindowControl control;
    std::string name;
};

TEST(TrayLive, TheStatusItemFollowsTheEngineAndThePhoneItemActsOnIt) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    LiveTray live;
    auto& host = live.host;
    const auto& name = live.name;
    auto running = live.start(50ms);
    const auto status_is = [&](const std::string& text) {
        return host.wait_label(name, tray::kStatusEntry, text, 30s);
    };
    const auto phone_item_is = [&](const std::string& text) {
        return host.wait_label(name, tray::kPhoneEntry, text, 30s);
    };

    EXPECT_TRUE(status_is("Disconnected")) << "automatic connection is off: no target";

    engine::connect(live.engine, ConnectTarget::Auto);
    EXPECT_TRUE(status_is("Waiting for a phone"));
    EXPECT_TRUE(phone_item_is("Look for a phone"));

    {
        FullListener stalled;
        engine::connect(live.engine, ConnectTarget::at(stalled.address()));
        EXPECT_TRUE(status_is("Connecting to " + stalled.address().to_string() + "\u2026"));
        EXPECT_TRUE(phone_item_is("Look for a phone"));
        engine::connect(live.engine, ConnectTarget::None);
    }

    auto desk = phone_named("Desk Phone", false);
    engine::connect(live.engine, ConnectTarget::at(desk->address()));
    EXPECT_TRUE(status_is("Connected to Desk Phone"));
    EXPECT_TRUE(phone_item_is("Disconnect phone"));
    ASSERT_TRUE(host.click(name, tray::kPhoneEntry + 1));
    EXPECT_TRUE(status_is("Disconnected")) << "the phone item disconnects and stays disconnected";
    EXPECT_EQ(engine::status(live.engine).target.variant, ConnectTarget::None);
    EXPECT_TRUE(phone_item_is("Look for a phone"));
    ASSERT_TRUE(host.click(name, tray::kPhoneEntry + 1));
    EXPECT_TRUE(testing::wait_until(
        [&] { return engine::status(live.engine).target.variant == ConnectTarget::Auto; }, 10s))
        << "without a session the phone item looks for a phone";

    auto ann = phone_named("Ann_s phone", false);
    engine::connect(live.engine, ConnectTarget::at(ann->address()));
    EXPECT_TRUE(status_is("Connected to Ann__s phone"));
}

// Under the thread checker: the tray's ticks and every handler while the
// engine streams, connects and disconnects.
TEST(TrayTicks, TicksAndHandlersRunAgainstALiveEngineForTenSeconds) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    LiveTray live;
    auto phone = phone_named("Desk Phone", true);
    auto running = live.start(10ms);
    engine::connect(live.engine, ConnectTarget::at(phone->address()));
    const auto end = Clock::now() + 10s;
    int round = 0;
    while (Clock::now() < end) {
        ++round;
        EXPECT_TRUE(live.host.click(live.name, tray::kPhoneEntry + 1));
        EXPECT_TRUE(live.host.click(live.name, tray::kWindowEntry + 1));
        EXPECT_TRUE(live.host.activate(live.name));
        live.control.visible->store(round % 2 == 0);
        if (round % 5 == 0) engine::connect(live.engine, ConnectTarget::at(phone->address()));
        std::this_thread::sleep_for(20ms);
    }
    auto entries = live.host.layout(live.name);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 6u);
    // Each click and activation posts one toggle, after its answer.
    EXPECT_TRUE(testing::wait_until([&] { return live.viewport->commands().size() == static_cast<size_t>(2 * round); },
                                    10s))
        << live.viewport->commands().size() << " toggles for " << round << " rounds";
}

// ---- Quit in the real program ---------------------------------------------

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

// The program's window and frame loop with the real tray and the real
// engine, in a child of its own (Quit ends the process): it connects to the
// phone, starts a recording once video comes, and says where the file goes.
[[noreturn]] void run_program(int go_fd, int report_fd, const net::SocketAddress& phone) {
    char go = 0;
    if (::read(go_fd, &go, 1) != 1) ::_exit(2);
    // Mesa's softpipe rather than llvmpipe: the unwind tables llvmpipe's JIT
    // registers make the address sanitizer's slow unwinder (the leak
    // check's setting) lock itself up inside a malloc.
    ::setenv("GALLIUM_DRIVER", "softpipe", 1);
    bool reported = false;
    shell::LoopOptions options;
    options.args = {"vantorel_app"};
    options.on_start = [&](ReceiverApp& app) {
        if (!app.tray_present) {
            const std::string line = "no tray\n";
            (void)!::write(report_fd, line.data(), line.size());
            ::_exit(3);
        }
        engine::connect(app.engine, ConnectTarget::at(phone));
    };
    options.after_frame = [&](ReceiverApp& app, GLFWwindow*) {
        if (reported) return true;
        const EngineStatus status = engine::status(app.engine);
        if (!status.session || status.session->frames_decoded < 5) return true;
        if (!engine::start_recording(app.engine)) return true;
        auto recording = capture::status(*app.engine.recorder);
        if (!recording) return true;
        const std::string line = recording->path.string() + "\n";
        (void)!::write(report_fd, line.data(), line.size());
        reported = true;
        return true;
    };
    (void)shell::run_loop(options);
    ::_exit(4);  // the loop ended by itself: Quit never came
}

TEST(TrayQuit, QuitInTheProgramFinishesTheRecordingLeavesTheBusAndEndsWithZero) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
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
    int go[2], report[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(go[1]);
        ::close(report[0]);
        auto phone = fake_phone::Phone::start(testing::small_phone(true, "Desk Phone"));
        if (!phone) ::_exit(5);
        run_program(go[0], report[1], (*phone)->address());
    }
    ::close(go[0]);
    ::close(report[1]);

    FakeWatcher watcher(bus.address(), FakeWatcher::Mode::with_host);
    testing::TrayHost host(bus.address());
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);

    const auto path_line = read_line(report[0], Clock::now() + 60s);
    if (!path_line || *path_line == "no tray") {
        const auto end = testing::collect_child(pid, report[0], 1ms);
        FAIL() << "the program " << (path_line ? "started without its tray" : "never started a recording")
               << "; it ended with status " << end.status;
    }
    const fs::path recording = *path_line;
    ASSERT_TRUE(watcher.wait_items(1, 10s));
    const std::string name = watcher.items().front();
    // Some seconds of video in the file before Quit.
    EXPECT_TRUE(testing::wait_until(
        [&] {
            std::error_code ec;
            return fs::file_size(recording, ec) > 0 && !ec;
        },
        30s));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(host.has_owner(name));

    ASSERT_TRUE(host.click(name, tray::kQuitEntry + 1));
    const auto end = testing::collect_child(pid, report[0], 60s);
    ASSERT_FALSE(end.timed_out) << "the program did not end after Quit";
    ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
    EXPECT_EQ(WEXITSTATUS(end.status), 0);
    EXPECT_FALSE(host.has_owner(name)) << "the icon's name outlived the program";

    testing::Process discoverer({"/usr/bin/gst-discoverer-1.0", recording.string()});
    const auto code = discoverer.wait_exit(60s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << discoverer.error_text();
    std::string duration;
    for (const auto& line : discoverer.lines()) {
        if (line.find("Duration: ") != std::string::npos) duration = line;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(duration, m, std::regex(R"(Duration: (\d+):(\d+):(\d+)\.(\d+))")))
        << "the discoverer found no duration in " << recording;
    const double seconds = std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]) +
                           std::stod("0." + m[4].str());
    EXPECT_GT(seconds, 1.0) << duration;
}

}  // namespace
}  // namespace vantorel
