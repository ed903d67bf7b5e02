// The tray against a running engine and the phone simulator, each case in
// the isolated child (the engine browses by mDNS there): the status item's
// rules, the phone item, and a long run of ticks and clicks for the thread
// checker.
#include "apps/window/tray/menu.hpp"
#include "apps/window/tray/tray.hpp"
#include "tests/support/dbus.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/tray_host.hpp"
#include "tests/support/ui/fakes.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeWatcher;

// A listener on 127.0.0.1 whose queue is full: one connection waits in it
// unaccepted, so the next one's handshake gets no answer and a receiver
// stays "connecting" until its own time limit.
class FullListener {
public:
    // Binds to a port the kernel picks, then connects to it once without accepting. A failing step
    // throws, so a test never runs against a listener that would answer.
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        // The steps run left to right and stop at the first failure. The port was left at 0, so
        // bind picks a free one, and getsockname writes it back into `at` for the connect below. A
        // backlog of 0 leaves room for one waiting connection on Linux.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(at.sin_port);
        queued_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The kernel completes this handshake by itself, so the blocking connect returns although
        // nobody calls accept. The socket must stay open to keep its place in the queue.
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

// Turns a failed start into an exception, which GoogleTest reports as a failure of the test. The
// phone runs for as long as the caller keeps the pointer.
std::unique_ptr<fake_phone::Phone> phone_named(const std::string& name, bool video) {
    auto phone = fake_phone::Phone::start(testing::small_phone(video, name));
    if (!phone) throw std::runtime_error(phone.error().message());
    return std::move(*phone);
}

// The desktop and the engine of a live case.
struct LiveTray {
    // The body runs after all members exist, so the private bus is already in the environment when
    // the engine starts. `control` shares the viewport, which lets a test read the commands the
    // tray posts.
    LiveTray() {
        Settings s = folders.settings();
        s.onboarded = true;
        engine = engine::start(s);
        control.viewport = viewport;
    }

    // Fills in `name`, which is empty until then, and hands the tray to the caller. A test
    // declares it after the LiveTray, so it is destroyed before the engine and the bus.
    std::unique_ptr<tray::RunningTray> start(std::chrono::milliseconds tick) {
        tray::TrayOptions options;
        options.tick = tick;
        auto started = tray::start_owned(engine, control, options);
        if (!started) throw std::runtime_error(started.error().message());
        name = (*started)->bus_name();
        return std::move(*started);
    }

    // The order of these members matters. They are built from top to bottom: the bus comes before
    // whatever needs its address, and the watcher is there before a tray looks for it. They are
    // destroyed in reverse.
    testing::EngineFolders folders;
    testing::PrivateBus bus;
    testing::ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    FakeWatcher watcher{bus.address(), FakeWatcher::Mode::with_host};
    testing::TrayHost host{bus.address()};
    Engine engine;
    // Declared after the engine, so its destructor runs while the engine still exists.
    testing::StopAtEnd stop_engine{engine};
    std::shared_ptr<testing::FakeViewport> viewport = std::make_shared<testing::FakeViewport>();
    MainWindowControl control;
    std::string name;
};

TEST(TrayLive, TheStatusItemFollowsTheEngineAndThePhoneItemActsOnIt) {
    // Comes before the LiveTray, so that the engine and the bus are created in the child.
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    LiveTray live;
    auto& host = live.host;
    // A reference, as start() has not set the name yet; the lambdas below see the value it gets
    // later.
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
        // Gives up the attempt while the listener still exists. Otherwise closing it at the end of
        // the block could end the attempt in another way.
        engine::connect(live.engine, ConnectTarget::None);
    }

    auto desk = phone_named("Desk Phone", false);
    engine::connect(live.engine, ConnectTarget::at(desk->address()));
    EXPECT_TRUE(status_is("Connected to Desk Phone"));
    EXPECT_TRUE(phone_item_is("Disconnect phone"));
    // The kPhoneEntry constants count from 0 and the menu's ids from 1, hence the +1.
    ASSERT_TRUE(host.click(name, tray::kPhoneEntry + 1));
    EXPECT_TRUE(status_is("Disconnected")) << "the phone item disconnects and stays disconnected";
    EXPECT_EQ(engine::status(live.engine).target.variant, ConnectTarget::None);
    EXPECT_TRUE(phone_item_is("Look for a phone"));
    ASSERT_TRUE(host.click(name, tray::kPhoneEntry + 1));
    // Polls, because the click may be answered before the engine's target has changed.
    EXPECT_TRUE(testing::wait_until(
        [&] { return engine::status(live.engine).target.variant == ConnectTarget::Auto; }, 10s))
        << "without a session the phone item looks for a phone";

    // Desktop menus take a single underscore as the mark of an access key, so the label has to
    // carry two for one to be shown.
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
    // A tick every 10 ms makes up to about 1000 ticks in the run, close enough together to overlap
    // with the clicks.
    auto running = live.start(10ms);
    engine::connect(live.engine, ConnectTarget::at(phone->address()));
    const auto end = Clock::now() + 10s;
    int round = 0;
    while (Clock::now() < end) {
        ++round;
        // Disconnects or looks for a phone, depending on whether the last tick saw a session. It
        // posts no window command, so it is left out of the count at the end.
        EXPECT_TRUE(live.host.click(live.name, tray::kPhoneEntry + 1));
        EXPECT_TRUE(live.host.click(live.name, tray::kWindowEntry + 1));
        EXPECT_TRUE(live.host.activate(live.name));
        // Visible in even rounds and hidden in odd ones, so the window item's text keeps changing
        // while ticks read the flag from another thread.
        live.control.visible->store(round % 2 == 0);
        // The clicks on the phone item end the session, so rounds 5, 10, 15 and so on ask for it
        // again.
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

}  // namespace
}  // namespace vantorel
