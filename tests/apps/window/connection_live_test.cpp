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

std::unique_ptr<fake_phone::Phone> start_phone(const std::string& name) {
    auto phone = fake_phone::Phone::start(testing::small_phone(true, name));
    if (!phone) throw std::runtime_error(phone.error().message());
    return std::move(*phone);
}

class ConnectionLive : public ::testing::Test {
protected:
    void make(Settings s) {
        s.onboarded = true;
        ASSERT_TRUE(save_settings(s));
        testing::AppHarnessOptions o;
        o.real_engine = true;
        o.real_clock = true;
        h = std::make_unique<testing::AppHarness>(o);
        stop = std::make_unique<testing::StopAtEnd>(h->app().engine);
    }
    void TearDown() override {
        stop.reset();
        h.reset();
    }
    ReceiverApp& app() { return h->app(); }
    testing::Headless& ui() { return h->ui(); }
    // Frames (with the real clock) until the condition holds.
    bool frames_until(const std::function<bool(const EngineStatus&)>& done, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            h->frame();
            if (done(engine::status(app().engine))) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void click(const ImRect& r) {
        ui().click(r.GetCenter());
        h->settle();
    }
    void click(std::string_view label, std::optional<Role> role = Role::button) { click(ui().find(label, role).rect); }
    void open_menu() {
        for (const auto& it : ui().probe().items) {
            if (it.role == Role::button && it.label.rfind("Phone: ", 0) == 0) {
                click(it.rect);
                break;
            }
        }
        ASSERT_TRUE(ui().has("PHONES"));
    }
    static bool connected_to(const EngineStatus& s, const std::string& name) {
        return s.session && s.session->hello && s.session->hello->name == name;
    }

    EngineFolders folders;
    std::unique_ptr<testing::AppHarness> h;
    std::unique_ptr<testing::StopAtEnd> stop;
};

TEST_F(ConnectionLive, PickingAFoundPhoneConnectsAndRemembersItAndDisconnectCloses) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    auto alpha = start_phone("Alpha");
    auto bravo = start_phone("Bravo");
    const auto responder = advertise({{"Alpha", alpha->address().port()}, {"Bravo", bravo->address().port()}});
    make(folders.settings());
    ASSERT_TRUE(frames_until([](const EngineStatus& s) { return s.phones.size() == 2; }));
    h->frame();
    open_menu();
    std::vector<ImRect> connects;
    for (const auto& it : ui().probe().items) {
        if (it.role == Role::button && it.label == "Connect") connects.push_back(it.rect);
    }
    ASSERT_EQ(connects.size(), 2u);
    click(connects[1]);  // Bravo, second by name
    ASSERT_TRUE(frames_until([](const EngineStatus& s) { return connected_to(s, "Bravo"); }));
    EXPECT_TRUE(bravo->connected());
    EXPECT_EQ(alpha->connections(), 0u);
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
    ASSERT_TRUE(frames_until([&](const EngineStatus& s) {
        EXPECT_TRUE(listed(s)) << "Bravo left the list while the session ended";
        return !s.session;
    }));
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        h->frame();
        ASSERT_TRUE(listed(engine::status(app().engine))) << "Bravo left the list after Disconnect";
        ASSERT_TRUE(ui().has("Bravo", Role::text));
        std::this_thread::sleep_for(20ms);
    }
    size_t offers = 0;
    for (const auto& it : ui().probe().items) offers += it.role == Role::button && it.label == "Connect";
    EXPECT_EQ(offers, 2u) << "both rows offer Connect again";
    EXPECT_EQ(engine::status(app().engine).target, ConnectTarget::None);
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
    app().address_text = " " + phone->address().to_string() + "\u00a0";
    h->frame();
    click("Connect");
    EXPECT_FALSE(app().address_error);
    ASSERT_TRUE(frames_until([](const EngineStatus& s) { return connected_to(s, "Typed"); }));
    EXPECT_TRUE(phone->connected());
}

TEST_F(ConnectionLive, AFormatOnlyApplyKeepsTheSessionUnlessAutomaticConnectionIsOn) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    for (bool auto_connect : {false, true}) {
        SCOPED_TRACE(auto_connect ? "auto_connect on" : "auto_connect off");
        auto phone = start_phone("Pixel");
        const auto responder = advertise({{"Pixel", phone->address().port()}});
        Settings s = folders.settings();
        s.auto_connect = false;
        make(s);
        engine::connect(app().engine, ConnectTarget::at(phone->address()));
        ASSERT_TRUE(frames_until([](const EngineStatus& st) { return connected_to(st, "Pixel"); }));
        ASSERT_TRUE(frames_until([](const EngineStatus& st) { return !st.phones.empty(); }));
        EXPECT_EQ(phone->connections(), 1u);

        app().pending_settings = engine::status(app().engine).settings;
        app().pending_settings.capture_format =
            app().pending_settings.capture_format == CaptureFormat::mp4 ? CaptureFormat::mkv : CaptureFormat::mp4;
        app().pending_settings.auto_connect = auto_connect;
        app().apply_pending_settings();
        if (auto_connect) {
            EXPECT_TRUE(frames_until([&](const EngineStatus& st) {
                return phone->connections() >= 2 && connected_to(st, "Pixel");
            })) << "a second connection";
        } else {
            const auto until = std::chrono::steady_clock::now() + 3s;
            while (std::chrono::steady_clock::now() < until) h->frame();
            EXPECT_EQ(phone->connections(), 1u) << "no reconnect";
            EXPECT_TRUE(phone->connected());
        }
        TearDown();  // this round's engine ends before the next round's starts
    }
}

TEST_F(ConnectionLive, AFrameRateChangeRebuildsTheOutput) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    auto phone = start_phone("Pixel");
    Settings s = folders.settings();
    s.fps = 30;
    make(s);
    engine::connect(app().engine, ConnectTarget::at(phone->address()));
    ASSERT_TRUE(frames_until([](const EngineStatus& st) { return connected_to(st, "Pixel"); }));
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
