// The connection screens against the real engine and phone simulators on
// 127.0.0.1, inside the isolated child (its own network namespace, where an
// mDNS responder advertises the simulators): clicks must reach the phone.
#include "apps/window/app/app.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/mdns_responder.hpp"
#include "tests/support/netns.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/ui/app_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::advertise;
using testing::EngineFolders;
using testing::file_text;
using testing::kChildLimit;
using theme::Role;

// A phone that fails to start throws, because a function that returns a value can't use ASSERT_*;
// googletest reports the exception as a failure of the running test.
std::unique_ptr<fake_phone::Phone> start_phone(const std::string& name) {
    auto phone = fake_phone::Phone::start(testing::small_phone(true, name));
    if (!phone) throw std::runtime_error(phone.error().message());
    return std::move(*phone);
}

// Each test starts its phones first, then calls make() with the settings it wants, and only then
// uses app() or ui(), since both go through the harness that make() creates.
class ConnectionLive : public ::testing::Test {
protected:
    // The settings are saved before the harness is built, so they are already on disk when the
    // real engine comes up. The function returns void because ASSERT_TRUE needs that.
    void make(Settings s) {
        s.onboarded = true;
        ASSERT_TRUE(save_settings(s));
        testing::AppHarnessOptions o;
        o.real_engine = true;
        o.real_clock = true;
        h = std::make_unique<testing::AppHarness>(o);
        stop = std::make_unique<testing::StopAtEnd>(h->app().engine);
    }
    // The guard was built from the harness's engine, so it has to go while the harness still
    // exists.
    void TearDown() override {
        stop.reset();
        h.reset();
    }
    ReceiverApp& app() { return h->app(); }
    testing::Headless& ui() { return h->ui(); }
    // Frames (with the real clock) until the condition holds.
    bool frames_until(const std::function<bool(const EngineStatus&)>& done, std::chrono::seconds limit = 60s) {
        // Each round draws a frame first and reads the status after it. When this returns true,
        // the last drawn frame may be older than the status that satisfied the condition, so
        // callers draw one more frame before they look at the screen.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            h->frame();
            if (done(engine::status(app().engine))) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The centre is worked out before any new frame is drawn, so the rectangle may come straight
    // from the probed items.
    void click(const ImRect& r) {
        ui().click(r.GetCenter());
        h->settle();
    }
    void click(std::string_view label, std::optional<Role> role = Role::button) { click(ui().find(label, role).rect); }
    void open_menu() {
        for (const auto& it : ui().probe().items) {
            // rfind with position 0 is a starts-with test: whatever follows "Phone: " in the label
            // doesn't matter.
            if (it.role == Role::button && it.label.rfind("Phone: ", 0) == 0) {
                click(it.rect);
                // Stops here because the click has drawn new frames, and the list being walked
                // belongs to the frame before them.
                break;
            }
        }
        ASSERT_TRUE(ui().has("PHONES"));
    }
    // A session whose Hello hasn't arrived has no name yet and doesn't count. The function is
    // static so that lambdas without captures can call it.
    static bool connected_to(const EngineStatus& s, const std::string& name) {
        return s.session && s.session->hello && s.session->hello->name == name;
    }

    // Declared before the harness, so the folders are created first and destroyed last.
    EngineFolders folders;
    std::unique_ptr<testing::AppHarness> h;
    std::unique_ptr<testing::StopAtEnd> stop;
};

TEST_F(ConnectionLive, PickingAFoundPhoneConnectsAndRemembersItAndDisconnectCloses) {
    // Comes before anything else, so that the phones, the responder and the engine all live inside
    // the isolated child.
    VANTOREL_RUN_ISOLATED(kChildLimit);
    auto alpha = start_phone("Alpha");
    auto bravo = start_phone("Bravo");
    const auto responder = advertise({{"Alpha", alpha->address().port()}, {"Bravo", bravo->address().port()}});
    make(folders.settings());
    ASSERT_TRUE(frames_until([](const EngineStatus& s) { return s.phones.size() == 2; }));
    // Draws the list the wait has just seen, before the menu is opened from it.
    h->frame();
    open_menu();
    // Both rows use the same label, so a lookup by label can't tell them apart. The rectangles are
    // copied in drawing order and picked by index.
    std::vector<ImRect> connects;
    for (const auto& it : ui().probe().items) {
        if (it.role == Role::button && it.label == "Connect") connects.push_back(it.rect);
    }
    ASSERT_EQ(connects.size(), 2u);
    click(connects[1]);  // Bravo, second by name
    ASSERT_TRUE(frames_until([](const EngineStatus& s) { return connected_to(s, "Bravo"); }));
    EXPECT_TRUE(bravo->connected());
    // Alpha was found as well, so a count of zero shows that only the picked phone was contacted.
    EXPECT_EQ(alpha->connections(), 0u);
    (void)engine::flush_settings(app().engine);
    EXPECT_NE(file_text(folders.settings_file()).find("\"last_phone\": \"Bravo\""), std::string::npos);
    h->frame();
    EXPECT_TRUE(ui().has("PHONES")) << "the menu stays open";
    EXPECT_TRUE(ui().has("Disconnect", Role::button)) << "Bravo's row offers Disconnect";

    click("Disconnect");
    EXPECT_TRUE(bravo->wait_disconnected(30s));
    // The phone is still there: its row stays in the open menu, ready to
    // be picked again, while the session ends and after.
    const auto listed = [](const EngineStatus& s) {
        return std::any_of(s.phones.begin(), s.phones.end(), [](const PhoneEntry& p) { return p.name == "Bravo"; });
    };
    // The check inside the condition runs on every polled status, so a phone that drops out of the
    // list for one round fails the test even if it comes back before the session ends.
    ASSERT_TRUE(frames_until([&](const EngineStatus& s) {
        EXPECT_TRUE(listed(s)) << "Bravo left the list while the session ended";
        return !s.session;
    }));
    // A row that vanishes a little later would slip past a single look, so the list and the drawn
    // row are watched for another 1.5 seconds. ASSERT stops at the first miss.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        h->frame();
        ASSERT_TRUE(listed(engine::status(app().engine))) << "Bravo left the list after Disconnect";
        ASSERT_TRUE(ui().has("Bravo", Role::text));
        std::this_thread::sleep_for(20ms);
    }
    size_t offers = 0;
    // The label is compared whole, so "Connect by IP address" isn't counted. Each match adds 1.
    for (const auto& it : ui().probe().items) offers += it.role == Role::button && it.label == "Connect";
    EXPECT_EQ(offers, 2u) << "both rows offer Connect again";
    // Disconnect clears the current target but leaves last_phone in the settings file, which is
    // checked next.
    EXPECT_EQ(engine::status(app().engine).target, ConnectTarget::None);
    (void)engine::flush_settings(app().engine);
    EXPECT_NE(file_text(folders.settings_file()).find("\"last_phone\": \"Bravo\""), std::string::npos)
        << "Disconnect keeps the remembered phone";
}

TEST_F(ConnectionLive, ATypedAddressConnects) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    auto phone = start_phone("Typed");
    make(folders.settings());
    h->frame();
    open_menu();
    click("Connect by IP address");
    // A plain space in front and a no-break space behind: the form has to trim both before it
    // reads the address.
    app().address_text = " " + phone->address().to_string() + "\u00a0";
    h->frame();
    // No phone is advertised in this test, so no row has a Connect button of its own that this
    // label could match.
    click("Connect");
    EXPECT_FALSE(app().address_error);
    ASSERT_TRUE(frames_until([](const EngineStatus& s) { return connected_to(s, "Typed"); }));
    EXPECT_TRUE(phone->connected());
}

// The phone is reached by its typed address and advertised nowhere: "any
// phone" would never find it again. Apply must leave that target alone; only
// a change of the output ends the session, and the worker then reconnects to
// the same address.
TEST_F(ConnectionLive, ApplyKeepsATypedAddressAndItsRecordingUnlessTheOutputChanges) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    auto phone = start_phone("Typed");
    Settings s = folders.settings();
    s.auto_connect = true;
    make(s);
    const ConnectTarget typed = ConnectTarget::at(phone->address());
    engine::connect(app().engine, typed);
    // Waits for decoded frames as well as the name, so video is already flowing when the recording
    // starts.
    ASSERT_TRUE(frames_until([](const EngineStatus& st) {
        return connected_to(st, "Typed") && st.session->frames_decoded >= 5;
    }));
    ASSERT_TRUE(engine::start_recording(app().engine));
    // Kept to compare paths after Apply: the same path means the same recording, not a new one
    // started in its place.
    const auto recording = capture::status(*app().engine.recorder);
    ASSERT_TRUE(recording);

    std::vector<std::string> notices;
    // Draws frames for the given time and collects the notice texts. A notice that stays up over
    // many frames is stored once, because only a text that differs from the last stored one is
    // added.
    const auto frames_for = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            h->frame();
            if (const auto& n = app().strip_state.notice; n && (notices.empty() || notices.back() != n->text)) {
                notices.push_back(n->text);
            }
            std::this_thread::sleep_for(10ms);
        }
    };
    frames_for(1500ms);

    // Starts from the engine's current settings, so the format is the only difference Apply sees.
    app().pending_settings = engine::status(app().engine).settings;
    // Flips to the other format, so the change is real whichever one the settings started with.
    app().pending_settings.capture_format =
        app().pending_settings.capture_format == CaptureFormat::mp4 ? CaptureFormat::mkv : CaptureFormat::mp4;
    app().apply_pending_settings();
    frames_for(3s);
    EXPECT_EQ(phone->connections(), 1u) << "no reconnect";
    EXPECT_TRUE(phone->connected());
    EXPECT_EQ(engine::status(app().engine).target, typed);
    const auto still = capture::status(*app().engine.recorder);
    ASSERT_TRUE(still) << "the recording runs on";
    EXPECT_EQ(still->path, recording->path);
    EXPECT_NE(testing::settings_on_disk(app().engine).capture_format, s.capture_format) << "the format is applied";

    capture::stop(*app().engine.recorder);
    const auto saved = testing::wait_finished(*app().engine.recorder);
    ASSERT_EQ(saved.size(), 1u);
    const testing::FileReport report = testing::inspect(saved[0]);
    EXPECT_EQ(report.error, "");
    // About 1.5 seconds were recorded before Apply and 3 seconds after it. An end of at least 3
    // seconds therefore can't come from the first part alone. The count() check avoids at()
    // throwing when the file has no video.
    EXPECT_GE(report.decoded.count("video") ? report.decoded.at("video").end : 0, 3 * GST_SECOND)
        << "the recording spans the Apply";
    for (const std::string& text : notices) EXPECT_EQ(text.find("Recording stopped"), std::string::npos) << text;

    // A new size rebuilds the output, which ends the session; the worker
    // connects to the typed address again.
    app().pending_settings = engine::status(app().engine).settings;
    app().pending_settings.width = 320;
    app().pending_settings.height = 180;
    app().apply_pending_settings();
    EXPECT_TRUE(frames_until([&](const EngineStatus& st) {
        // The output is tested for null first, since it may be missing during the rebuild. The
        // phone counts connections from its start, so 2 means that it was reached again after the
        // first session.
        const auto output = app().engine.output->get();
        return output && output->width == 320 && phone->connections() >= 2 && connected_to(st, "Typed");
    })) << "the output is rebuilt and the same address connected again";
    EXPECT_EQ(engine::status(app().engine).target, typed);
}

TEST_F(ConnectionLive, AFrameRateChangeRebuildsTheOutput) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    auto phone = start_phone("Pixel");
    Settings s = folders.settings();
    // Set explicitly, so that 60 is a change whatever the default rate is.
    s.fps = 30;
    make(s);
    engine::connect(app().engine, ConnectTarget::at(phone->address()));
    ASSERT_TRUE(frames_until([](const EngineStatus& st) { return connected_to(st, "Pixel"); }));
    // A named session doesn't prove that an output exists yet, and the next line dereferences it.
    ASSERT_TRUE(frames_until([&](const EngineStatus&) { return app().engine.output->get() != nullptr; }));
    EXPECT_EQ(app().engine.output->get()->fps, 30u);

    app().pending_settings = engine::status(app().engine).settings;
    app().pending_settings.fps = 60;
    app().apply_pending_settings();
    EXPECT_TRUE(frames_until([&](const EngineStatus& st) {
        const auto output = app().engine.output->get();
        return output && output->fps == 60 && phone->connections() >= 2 && connected_to(st, "Pixel");
    })) << "the output is rebuilt at 60 and the phone connected again";
}

}  // namespace
}  // namespace vantorel
