// The tray icon on a private session bus, with the test playing the
// desktop: a watcher that shows items (or not, or never answers) and a host
// that reads the menu and clicks it. The engine here has no threads; the
// tray against a running engine and phone is in tray_live_test.cpp.
#include "apps/window/tray/menu.hpp"
#include "apps/window/tray/tray.hpp"
#include "core/text.hpp"
#include "tests/support/dbus.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/tray_host.hpp"
#include "tests/support/ui/app_harness.hpp"
#include "tests/support/ui/fakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeWatcher;
using testing::HostEntry;

// Checks before it sleeps, so a condition that already holds returns at once and even a zero limit
// gets one try. The time is looked at only after a failed check, so the wait can overrun the limit
// by about one check and one sleep.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (!check()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// ---- What the menu says --------------------------------------------------

EngineStatus with_session(std::optional<std::string> name) {
    // No name means a session whose Hello has not come yet; an empty name means a Hello that
    // carries an empty one. The menu words these two cases differently.
    EngineStatus s;
    s.session = SessionInfo{};
    if (name) {
        s.session->hello = Hello{};
        s.session->hello->name = *name;
    }
    return s;
}

// The order is session, then connecting, then target. The rows with two of these set show which
// one wins.
TEST(TrayMenuText, StatusTextTakesTheFirstRuleThatHolds) {
    EngineStatus connecting;
    connecting.connecting = "Desk Phone";
    connecting.target = ConnectTarget::Auto;
    EngineStatus connected_while_connecting = with_session("Desk Phone");
    connected_while_connecting.connecting = "Other";
    EngineStatus disconnected;
    disconnected.target = ConnectTarget::None;
    EngineStatus looking;
    looking.target = ConnectTarget::Auto;
    EngineStatus by_name;
    // A target given by name or address reads the same as automatic: as long as nothing is being
    // connected to, the text does not say which phone is awaited.
    by_name.target = ConnectTarget::named("Desk Phone");
    EngineStatus by_address;
    by_address.target = ConnectTarget::at(net::SocketAddress::v4_loopback(4747));
    const struct {
        const char* what;
        EngineStatus status;
        std::string text;
        bool connected;
    } cases[] = {
        {"session with Hello", with_session("Desk Phone"), "Connected to Desk Phone", true},
        {"session before Hello", with_session(std::nullopt), "Connected to phone", true},
        {"session with an empty name", with_session(""), "Connected to ", true},
        {"session wins over connecting", connected_while_connecting, "Connected to Desk Phone", true},
        {"connecting", connecting, "Connecting to Desk Phone\u2026", false},
        {"target none", disconnected, "Disconnected", false},
        {"target auto", looking, "Waiting for a phone", false},
        {"target by name", by_name, "Waiting for a phone", false},
        {"target by address", by_address, "Waiting for a phone", false},
    };
    // EXPECT and not ASSERT, so a wrong row does not hide the rows after it; `what` names the row
    // that failed.
    for (const auto& c : cases) {
        const auto got = tray::status_text(c.status);
        EXPECT_EQ(got.text, c.text) << c.what;
        EXPECT_EQ(got.connected, c.connected) << c.what;
    }
}

TEST(TrayMenuText, OutsideNamesAreEscapedAndKeepTheirUnderscores) {
    EXPECT_EQ(tray::menu_label("Ann_s phone"), "Ann__s phone");
    // Each underscore is doubled on its own, so two become four.
    EXPECT_EQ(tray::menu_label("__"), "____");
    // status_text has already prepared the name. Passing its result through menu_label again would
    // double the underscores once more.
    EXPECT_EQ(tray::status_text(with_session("Ann_s phone")).text, "Connected to Ann__s phone");
    const std::string with_newline = tray::menu_label("Desk\nPhone");
    EXPECT_EQ(with_newline.find('\n'), std::string::npos) << with_newline;
    // Without underscores in the name, nothing but the escaping of control characters is left to
    // do.
    EXPECT_EQ(with_newline, text::escape_control("Desk\nPhone"));
}

// ---- The icon on the bus ---------------------------------------------------

class TrayIcon : public ::testing::Test {
protected:
    // The bus comes first, since the rest needs its address. The watcher is on the bus before a
    // test starts the tray, because a start without one fails.
    void SetUp() override {
        bus = std::make_unique<testing::PrivateBus>();
        bus_env = std::make_unique<testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus->address());
        watcher = std::make_unique<FakeWatcher>(bus->address(), FakeWatcher::Mode::with_host);
        host = std::make_unique<testing::TrayHost>(bus->address());
        control.viewport = viewport;
        engine = testing::idle_engine(folders.settings());
    }

    // Starts the tray; `tick` far off keeps the menu at its first texts.
    void start(std::chrono::milliseconds tick) {
        // A test picks 20 ms to see updates, or one hour so that no tick disturbs what it checks.
        tray::TrayOptions options;
        options.tick = tick;
        auto started = tray::start_owned(engine, control, options);
        ASSERT_TRUE(started) << started.error().message();
        running = std::move(*started);
        name = running->bus_name();
        // The item registers over the bus, so its arrival is awaited. Later checks on the watcher
        // then start from a known state with one item.
        ASSERT_TRUE(watcher->wait_items(1, 10s));
        ASSERT_EQ(watcher->items().front(), name);
    }

    std::vector<WindowCommand> commands() { return viewport->commands(); }

    testing::EngineFolders folders;
    std::unique_ptr<testing::PrivateBus> bus;
    std::unique_ptr<testing::ScopedEnv> bus_env;
    std::unique_ptr<FakeWatcher> watcher;
    std::unique_ptr<testing::TrayHost> host;
    std::shared_ptr<testing::FakeViewport> viewport = std::make_shared<testing::FakeViewport>();
    MainWindowControl control;
    Engine engine;
    // Declared after the engine, the control and the bus, so the tray is destroyed before the
    // things it uses.
    std::unique_ptr<tray::RunningTray> running;
    std::string name;
};

TEST_F(TrayIcon, BeforeTheFirstTickTheMenuHasItsSixEntriesAndTheItemItsLogo) {
    control.visible->store(false);  // the first texts do not look at the window
    // No tick comes within the hour, so the menu still says "Waiting for a phone" and "Hide
    // window", although the engine has no target and the window is marked hidden.
    start(1h);
    auto entries = host->layout(name);
    ASSERT_TRUE(entries);
    const struct {
        std::string type, label;
        // Empty for separators, which do not send the property at all; that is not the same as
        // false.
        std::optional<bool> enabled;
    } want[] = {
        {"", "Waiting for a phone", false}, {"separator", "", std::nullopt}, {"", "Hide window", true},
        {"", "Look for a phone", true},     {"separator", "", std::nullopt}, {"", "Quit Vantorel", true},
    };
    ASSERT_EQ(entries->size(), std::size(want));
    for (size_t i = 0; i < entries->size(); ++i) {
        SCOPED_TRACE(i);
        // Ids follow the position from 1, as id 0 is the root of the menu. Clicks in the other
        // tests rely on this when they add 1 to an entry constant.
        EXPECT_EQ((*entries)[i].id, static_cast<int32_t>(i + 1));
        EXPECT_EQ((*entries)[i].type, want[i].type);
        EXPECT_EQ((*entries)[i].label, want[i].label);
        EXPECT_EQ((*entries)[i].enabled, want[i].enabled);
    }

    GVariant* pixmaps = host->item_property(name, "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // The "@ay" part hands back a new reference to the byte array, so it has to be released apart
    // from the outer value.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    gsize size = 0;
    const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    // 32 by 32 pixels with 4 bytes each make 4096.
    ASSERT_EQ(size, 4096u);
    EXPECT_EQ(argb[0], 255) << "the logo is opaque: alpha comes first";
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    GVariant* tooltip = host->item_property(name, "ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* title = nullptr;
    // "&s" lends the string instead of copying it, so the title must be read before the tooltip is
    // released. Index 2 is the title, after the icon's name and its pixmaps.
    g_variant_get_child(tooltip, 2, "&s", &title);
    EXPECT_STREQ(title, "Vantorel");
    g_variant_unref(tooltip);

    for (const auto& [property, value] : std::vector<std::pair<std::string, std::string>>{
             {"Id", "vantorel"}, {"Title", "Vantorel"}, {"Status", "Active"}, {"Menu", "/MenuBar"}}) {
        GVariant* v = host->item_property(name, property);
        ASSERT_NE(v, nullptr) << property;
        // This call also accepts object paths, so "Menu" can be read in the same way as the plain
        // strings.
        EXPECT_EQ(g_variant_get_string(v, nullptr), value) << property;
        g_variant_unref(v);
    }
}

TEST_F(TrayIcon, ActivatePostsExactlyOneToggle) {
    start(1h);
    ASSERT_TRUE(host->activate(name));
    ASSERT_TRUE(eventually([&] { return !commands().empty(); }));
    // Leaves time for a second toggle to arrive; the first one alone would not prove that there is
    // exactly one.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(commands(), std::vector<WindowCommand>{WindowCommand::toggle});
}

TEST_F(TrayIcon, TheWindowItemFollowsVisibilityAndToggles) {
    start(20ms);
    // The first texts say the same, so the proof that ticks follow the flag is in the two changes
    // below.
    EXPECT_TRUE(host->wait_label(name, tray::kWindowEntry, "Hide window", 10s));
    control.visible->store(false);
    EXPECT_TRUE(host->wait_label(name, tray::kWindowEntry, "Show window", 10s));
    control.visible->store(true);
    EXPECT_TRUE(host->wait_label(name, tray::kWindowEntry, "Hide window", 10s));
    ASSERT_TRUE(host->click(name, tray::kWindowEntry + 1));
    ASSERT_TRUE(eventually([&] { return !commands().empty(); }));
    // Neither writing the visible flag nor the ticks that followed it posted a command; the one
    // toggle is the click's.
    EXPECT_EQ(commands(), std::vector<WindowCommand>{WindowCommand::toggle});
}

TEST_F(TrayIcon, TicksTellTheHostOnlyWhatChanged) {
    start(20ms);
    // The first tick replaces "Waiting for a phone" with "Disconnected", as the idle engine has no
    // target. That is the one change the watcher should hear of.
    ASSERT_TRUE(host->wait_label(name, tray::kStatusEntry, "Disconnected", 10s));
    std::this_thread::sleep_for(500ms);  // some 25 ticks with nothing new
    const int32_t status_id = tray::kStatusEntry + 1, window_id = tray::kWindowEntry + 1;
    // The host reads the label and the watcher collects the update signals, so one can be ahead of
    // the other.
    ASSERT_TRUE(eventually([&] { return !watcher->updated_entries().empty(); }));
    // Compares the whole list: a repeat for the status item, or an entry whose text stayed the
    // same, would make it longer.
    EXPECT_EQ(watcher->updated_entries(), std::vector<int32_t>{status_id});

    control.visible->store(false);
    ASSERT_TRUE(host->wait_label(name, tray::kWindowEntry, "Show window", 10s));
    ASSERT_TRUE(eventually([&] { return watcher->updated_entries().size() == 2; }));
    // Another 15 ticks or so, in which a repeated update would show up.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(watcher->updated_entries(), (std::vector<int32_t>{status_id, window_id}));
}

TEST_F(TrayIcon, ThePhoneItemLooksForAPhoneWhenTheLastTickSawNoSession) {
    start(20ms);
    // The item acts on what the last tick saw, so the test waits until a tick has run.
    ASSERT_TRUE(host->wait_label(name, tray::kStatusEntry, "Disconnected", 10s));
    ASSERT_TRUE(host->click(name, tray::kPhoneEntry + 1));
    EXPECT_TRUE(eventually([&] { return engine::status(engine).target.variant == ConnectTarget::Auto; }));
    EXPECT_TRUE(host->wait_label(name, tray::kStatusEntry, "Waiting for a phone", 10s));
    // Looking for a phone is not yet a session, so the item keeps its text and does not offer to
    // disconnect.
    EXPECT_TRUE(host->wait_label(name, tray::kPhoneEntry, "Look for a phone", 10s));
}

TEST_F(TrayIcon, TheStatusItemAndSeparatorsDoNothingWhenClicked) {
    start(1h);
    // 1 is the status item, 2 and 5 are the separators, 0 is the root, and 99 belongs to no entry.
    // Even these clicks must get an answer.
    for (int32_t id : {1, 2, 5, 0, 99}) EXPECT_TRUE(host->click(name, id)) << id;
    ASSERT_TRUE(host->activate(name));  // a marker: the calls above came first
    ASSERT_TRUE(eventually([&] { return !commands().empty(); }));
    EXPECT_EQ(commands(), std::vector<WindowCommand>{WindowCommand::toggle});
    // Had one of the clicks reached the phone item, the target would now be automatic.
    EXPECT_EQ(engine::status(engine).target.variant, ConnectTarget::None);
}

TEST_F(TrayIcon, ARestartedWatcherGetsTheItemAgain) {
    start(1h);
    // Destroying the watcher takes its name off the bus. With the tick an hour away, the tray has
    // to learn this from the bus and not from a tick.
    watcher.reset();
    ASSERT_TRUE(eventually([&] { return control.tray_gone->load(); })) << "the tray missed the watcher going";
    EXPECT_TRUE(commands().empty()) << "a visible window stays as it is";
    watcher = std::make_unique<FakeWatcher>(bus->address(), FakeWatcher::Mode::with_host);
    // The new watcher starts with an empty list, so one item means that the tray registered again
    // by itself.
    ASSERT_TRUE(watcher->wait_items(1, 10s)) << "not registered with the new watcher";
    EXPECT_EQ(watcher->items().front(), name);
    // The flag may be cleared a little after the registration, hence the wait.
    EXPECT_TRUE(eventually([&] { return !control.tray_gone->load(); }));
    auto entries = host->layout(name);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 6u);
}

TEST_F(TrayIcon, TheWatcherGoingWhileTheWindowIsHiddenShowsTheWindow) {
    // Set before the start, so the window is already hidden when the icon is lost; with neither of
    // them the user could not reach the program.
    control.visible->store(false);
    start(1h);
    watcher.reset();
    ASSERT_TRUE(eventually([&] { return !commands().empty(); }));
    // The command is show and not toggle, so it cannot hide a window that has become visible in
    // the meantime.
    EXPECT_EQ(commands(), std::vector<WindowCommand>{WindowCommand::show});
    // No window loop runs in this test, so the tray itself has set the flag.
    EXPECT_TRUE(control.visible->load());
    EXPECT_GE(viewport->frame_requests(), 1);
}

// Quit does nothing of its own: it asks the window's loop to end the
// program, the way closing the window does.
TEST_F(TrayIcon, QuitAsksTheWindowLoopToEndTheProgram) {
    start(1h);
    ASSERT_TRUE(host->click(name, tray::kQuitEntry + 1));
    ASSERT_TRUE(eventually([&] { return !commands().empty(); }));
    EXPECT_EQ(commands(), std::vector<WindowCommand>{WindowCommand::quit});
    EXPECT_TRUE(host->has_owner(name)) << "the icon stays until the program ends";
}

// ---- Closing to the tray follows the icon ----------------------------------

TEST(TrayClose, ClosingHidesTheWindowOnlyWhileAPanelShowsTheIcon) {
    testing::EngineFolders folders;
    Settings s = folders.settings();
    s.close_to_tray = true;
    s.onboarded = true;
    ASSERT_TRUE(save_settings(s));
    testing::AppHarnessOptions options;
    options.tray = true;
    testing::AppHarness h(options);
    // Counts over all commands so far. The list is not emptied between the two halves, so the
    // expected values go from 0 to 1.
    auto hides = [&] {
        auto c = h.viewport->commands();
        return std::count(c.begin(), c.end(), WindowCommand::hide);
    };

    // The setting to close to the tray stays on throughout; this flag alone decides between hiding
    // and ending.
    h.app().main_window.tray_gone->store(true);
    h.viewport->ask_close();
    h.frame();
    EXPECT_EQ(hides(), 0);
    EXPECT_TRUE(h.viewport->close_requested()) << "with no icon shown, a close ends the program";

    // The first request still stands, so it is withdrawn before the second half. Otherwise the
    // last check could not tell the two apart.
    h.viewport->cancel_close();
    h.app().main_window.tray_gone->store(false);
    h.viewport->ask_close();
    h.frame();
    EXPECT_EQ(hides(), 1);
    // Hiding takes the request back, or the loop would still end the program.
    EXPECT_FALSE(h.viewport->close_requested());
}

// ---- Starts that fail ------------------------------------------------------

// DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR set or cleared for the test.
class BusEnvironment {
public:
    // Without an address the variable is removed, not set to an empty text. The runtime folder is
    // replaced too, since GLib looks for a socket named bus in it when no address is given.
    BusEnvironment(std::optional<std::string> address, const std::string& runtime_dir) {
        save("DBUS_SESSION_BUS_ADDRESS", address);
        save("XDG_RUNTIME_DIR", runtime_dir);
    }
    ~BusEnvironment() {
        // A variable that was missing before is removed again, and one that was set, even to an
        // empty text, gets its old value back.
        for (auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    void save(const std::string& name, const std::optional<std::string>& value) {
        // The old value is copied before the variable changes, because the pointer from getenv may
        // not stay valid after setenv or unsetenv.
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(TrayStart, EachMissingPieceFailsTheStartInTimeWithTheLogLine) {
    enum class Desktop { no_bus, no_watcher, no_host, silent_watcher };
    const struct {
        Desktop desktop;
        std::string why;
    } cases[] = {
        {Desktop::no_bus, "no session bus"},
        {Desktop::no_watcher, "no StatusNotifierWatcher on the session bus"},
        {Desktop::no_host, "the StatusNotifierWatcher has no tray host"},
        {Desktop::silent_watcher, "the StatusNotifierWatcher did not answer in time"},
    };
    testing::EngineFolders folders;
    Settings s = folders.settings();
    s.onboarded = true;
    ASSERT_TRUE(save_settings(s));
    // Each round builds its own bus, environment and application. They go in reverse order at the
    // end of the round, so the old environment is back before the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testing::TempDir runtime;  // holds no bus socket
        std::optional<testing::PrivateBus> bus;
        // The no_watcher case gets a bus and nothing on it, as neither of the two watcher lines
        // below applies to it.
        if (c.desktop != Desktop::no_bus) bus.emplace();
        BusEnvironment env(bus ? std::optional<std::string>(bus->address()) : std::nullopt, runtime.path().string());
        std::optional<FakeWatcher> watcher;
        if (c.desktop == Desktop::no_host) watcher.emplace(bus->address(), FakeWatcher::Mode::without_host);
        if (c.desktop == Desktop::silent_watcher) watcher.emplace(bus->address(), FakeWatcher::Mode::silent);

        // The capture begins before the harness is built, because the warning is logged while the
        // application starts.
        testing::LogCapture log("vantorel_app::tray");
        testing::AppHarnessOptions options;
        // Passes the real start function, so the failure takes the same path as in the program.
        options.start_tray = tray::start;
        options.args = {"vantorel_app", "--minimized"};
        const auto began = Clock::now();
        testing::AppHarness h(options);
        // Covers the whole construction of the application, with the tray's failed start inside
        // it.
        const auto took = Clock::now() - began;
        EXPECT_FALSE(h.app().tray_present);
        EXPECT_FALSE(h.app().start_minimized) << "--minimized means nothing without a tray";
        // Exactly one line, with the reason of this case: a start that failed for another reason
        // or warned twice does not pass.
        EXPECT_EQ(log.count("warning: no tray icon: " + c.why), 1u) << ::testing::PrintToString(log.lines());
        // The start's own limits are 2 s on the tray thread and 3 s for the
        // wait; the margin is for a loaded machine, not for speed.
        EXPECT_LT(took, 6s);
    }
}

}  // namespace
}  // namespace vantorel
