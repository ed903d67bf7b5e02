// The top bar, its phones menu and the address form in headless frames of
// the real application object, against an engine without threads whose
// state the test sets.
#include "apps/window/app/app.hpp"
#include "apps/window/bar/bar.hpp"
#include "apps/window/theme/palette.hpp"
#include "platform/shell/autostart.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/ui/app_harness.hpp"

#include <gtest/gtest.h>


namespace vantorel {
namespace {

using testing::EngineFolders;
using testing::file_text;
using theme::Role;

// Each test here changes the engine state or an application field, draws a frame or clicks, and
// then looks widgets up by label and role in what the last frame drew. SetUp draws one frame, so a
// test can query the bar at once.
class TopBarFrames : public ::testing::Test {
protected:
    void SetUp() override {
        Settings s = folders.settings();
        s.onboarded = true;  // no guide over the bar
        // Nothing hands these settings to the harness, so they must be on disk before it is built.
        // That is also why the harness is held by pointer and not as a plain member.
        ASSERT_TRUE(save_settings(s));
        h = std::make_unique<testing::AppHarness>();
        h->frame();
    }
    ReceiverApp& app() { return h->app(); }
    testing::Headless& ui() { return h->ui(); }
    void set_phones(std::vector<std::string> names) {
        // Replaces the whole list. The phones share one loopback address, so a row is told from
        // another by its name alone. The bar shows the new list only once another frame is drawn.
        app().engine.state->with([&](EngineState& s) {
            s.phones.clear();
            for (auto& n : names) s.phones.push_back({n, net::SocketAddress::v4_loopback(7310)});
        });
    }
    void click(std::string_view label, std::optional<Role> role = Role::button) {
        // The centre is copied out before the click, so nothing refers to an item of the old frame
        // while new ones are drawn.
        const ImVec2 c = ui().find(label, role).rect.GetCenter();
        ui().click(c);
        h->settle();
    }
    void open_menu() {
        h->frame();
        // The pill's label depends on the phones and the target, so a frame is drawn first and the
        // label is then read from it, not fixed in the test.
        click(pill_label());
        // A failed ASSERT leaves this helper and not the test that called it. The caller runs on,
        // with the failure recorded.
        ASSERT_TRUE(ui().has("PHONES")) << "the menu did not open";
    }
    std::string pill_label() {
        for (const auto& it : ui().probe().items) {
            // rfind with position 0 is a prefix test: "Phone: Choose a phone, 3 found" matches
            // whatever follows the colon.
            if (it.role == Role::button && it.label.rfind("Phone: ", 0) == 0) return it.label;
        }
        // ASSERT macros need a function returning void, so the failure is added by hand and an
        // empty label is returned.
        ADD_FAILURE() << "no pill";
        return {};
    }
    // The lambda returns by value, so the caller gets a copy that stays valid after the state is
    // released.
    ConnectTarget target() { return app().engine.state->with([](EngineState& s) { return s.target; }); }

    // Declared before the harness and so destroyed after it: the folders outlive the application
    // that uses them.
    EngineFolders folders;
    std::unique_ptr<testing::AppHarness> h;
};

TEST_F(TopBarFrames, ShowsTitleButtonsAndTheConnectionPill) {
    EXPECT_TRUE(ui().has("Vantorel", Role::text));
    EXPECT_TRUE(ui().has("logo", Role::badge));
    const auto& settings = ui().find("Settings", Role::button);
    const auto& guide = ui().find("Guide", Role::button);
    EXPECT_LT(guide.rect.Max.x, settings.rect.Min.x) << "Guide stands left of Settings";
    EXPECT_EQ(settings.rect.GetWidth(), 40.0f);
    const auto& pill = ui().find("Phone: No phone, Looking on your Wi-Fi…", Role::button);
    EXPECT_EQ(pill.rect.GetHeight(), 40.0f);
    EXPECT_NEAR(pill.rect.GetCenter().x, 640.0f, 0.5f) << "centred on the bar";
    // A height of 40 centred on y 28 puts the pill between y 8 and y 48.
    EXPECT_NEAR(pill.rect.GetCenter().y, 28.0f, 0.5f);
    EXPECT_EQ(pill.colour, theme::u32(theme::TEXT_SECONDARY));

    set_phones({"A", "B", "C"});
    h->frame();
    EXPECT_TRUE(ui().has("Phone: Choose a phone, 3 found", Role::button));
}

TEST_F(TopBarFrames, SettingsTogglesTheWindowAndResetsThePendingCopy) {
    // 60 plays an edit that was not saved. The expected value is read from the settings file's
    // side, so the test does not depend on what the default is.
    app().pending_settings.fps = 60;
    click("Settings");
    EXPECT_TRUE(app().settings_open);
    EXPECT_EQ(app().pending_settings.fps, folders.settings().fps) << "the edits were dropped";
    app().pending_settings.fps = 60;
    click("Settings");
    EXPECT_FALSE(app().settings_open);
    EXPECT_EQ(app().pending_settings.fps, folders.settings().fps);

    // The switch state is read again at every press.
    ASSERT_TRUE(shell::enable_autostart("/opt/vantorel/vantorel_app"));
    // The second press closed the window, so this third one opens it again. Autostart was switched
    // on outside the application in between.
    click("Settings");
    EXPECT_TRUE(app().autostart_on);
}

TEST_F(TopBarFrames, GuideOpensTheGuideAtItsFirstStep) {
    // Starts from a later page, so that ending on page 0 proves a reset.
    app().guide_page = 2;
    click("Guide");
    EXPECT_TRUE(app().guide_open);
    EXPECT_EQ(app().guide_page, 0u);
}

TEST_F(TopBarFrames, PhonesMenuConnectsRemembersAndStaysOpen) {
    set_phones({"Desk", "Pixel"});
    open_menu();
    EXPECT_TRUE(ui().has("Desk", Role::text));
    EXPECT_TRUE(ui().has("Pixel", Role::text));
    EXPECT_TRUE(ui().has("Disconnected", Role::text));
    int connects = 0;
    // The comparison adds 0 or 1 per item. The label must match in full, so the "Connect by IP
    // address" header is not counted.
    for (const auto& it : ui().probe().items) connects += it.role == Role::button && it.label == "Connect";
    EXPECT_EQ(connects, 2);

    // The second row's Connect.
    std::vector<ImRect> buttons;
    for (const auto& it : ui().probe().items) {
        if (it.role == Role::button && it.label == "Connect") buttons.push_back(it.rect);
    }
    // Both rows have a button with the same label, so the click goes by position. The rectangles
    // are in the order the probe lists them, which makes index 1 Pixel's.
    ui().click(buttons[1].GetCenter());
    h->settle();
    // The target is the phone's name and not its address, which both phones share here.
    EXPECT_EQ(target(), ConnectTarget::named("Pixel"));
    (void)engine::flush_settings(app().engine);
    // The check reads the file itself, so the flush has to come before it.
    EXPECT_NE(file_text(folders.settings_file()).find("\"last_phone\": \"Pixel\""), std::string::npos)
        << file_text(folders.settings_file());
    EXPECT_TRUE(ui().has("PHONES")) << "the menu stays open";
    EXPECT_FALSE(ui().has("Disconnected", Role::text)) << "a target is set";

    // While the engine connects, that row spins instead of a button.
    app().engine.state->with([](EngineState& s) { s.connecting = "Pixel"; });
    // The name in `connecting` has to match a row: Desk keeps its button, Pixel's gives way to the
    // busy badge, and the count drops from 2 to 1.
    h->frame();
    connects = 0;
    for (const auto& it : ui().probe().items) connects += it.role == Role::button && it.label == "Connect";
    EXPECT_EQ(connects, 1);
    EXPECT_TRUE(ui().has("busy", Role::badge));
}

TEST_F(TopBarFrames, PhonesMenuClosesOnEscapeOnAClickBesideItAndOnThePill) {
    set_phones({"Desk", "Pixel"});
    open_menu();
    ui().press(ImGuiKey_Escape);
    h->settle();
    EXPECT_FALSE(ui().has("PHONES")) << "Escape";

    open_menu();
    // This point has to stay clear of the menu, which opens below a pill centred near x 640. A
    // much wider menu would need another point.
    ui().click(ImVec2(100, 600));
    h->settle();
    EXPECT_FALSE(ui().has("PHONES")) << "a click beside it";

    open_menu();
    click(pill_label());
    // One more frame, so that a menu which closed on the press and opened again would still be
    // caught.
    h->frame();
    EXPECT_FALSE(ui().has("PHONES")) << "the pill again";
}

// The address section's header carries the theme's line chevron, pointing
// right while the section is closed and down once it is open.
TEST_F(TopBarFrames, TheAddressSectionHeaderUsesTheThemesChevron) {
    open_menu();
    // Searches by containment, so a chevron drawn elsewhere in the frame does not count. The
    // pointer is into the probe's items, so the lambda is called afresh after each change and its
    // result is used at once.
    const auto marker = [&]() -> const theme::ProbeItem* {
        const ImRect header = ui().find("Connect by IP address", Role::button).rect;
        for (const auto& it : ui().probe().items) {
            if (it.role == Role::badge && it.label == "chevron" && header.Contains(it.rect)) return &it;
        }
        return nullptr;
    };
    ASSERT_NE(marker(), nullptr) << "no line chevron in the header";
    // `checked` tells an open section from a closed one, as the badge's label is the same in both
    // states.
    EXPECT_FALSE(ui().find("Connect by IP address", Role::button).checked);
    click("Connect by IP address");
    EXPECT_TRUE(ui().find("Connect by IP address", Role::button).checked);
    // No phones are listed in this test, so a Connect button can come only from the form.
    EXPECT_TRUE(ui().has("192.168.1.42") || ui().has("Connect", Role::button)) << "the form shows";
    EXPECT_NE(marker(), nullptr);
}

// The pill's subtitle figures change with every round trip; the pill keeps
// its width meanwhile.
TEST(TopBarPill, KeepsItsWidthWhileTheLatencyAndBatteryChange) {
    EngineFolders folders;
    testing::AppHarness h;
    float width = 0.0f;
    // The fifteen combinations move the round trip from one digit to three and the battery from 7%
    // to 100%, where a pill sized to its text would change.
    for (double rtt : {9.0, 12.0, 11.0, 47.6, 123.0}) {
        for (double battery : {0.07, 0.87, 1.0}) {
            EngineStatus status;
            status.session.emplace();
            status.session->frames_decoded = 5;
            status.session->rtt_ms = rtt;
            State st;
            st.battery = battery;
            status.session->state = st;
            Hello hello;
            hello.name = "Pixel 8";
            status.session->hello = hello;
            // Calls the bar directly with the status built above instead of running the
            // application's own frame, so the engine's state plays no part. The child spans x 16
            // to 1264, centred on 640.
            h.ui().frame([&] {
                ImGui::SetCursorScreenPos(ImVec2(16, 8));
                ImGui::BeginChild("##top", ImVec2(1248, 40));
                main::top_bar(h.app(), status);
                ImGui::EndChild();
            });
            const theme::ProbeItem* pill = nullptr;
            for (const auto& it : h.ui().probe().items) {
                if (it.role == Role::button && it.label.starts_with("Phone: ")) pill = &it;
            }
            ASSERT_NE(pill, nullptr);
            // The first combination sets the reference, with 0 meaning not yet measured. The later
            // widths must equal it exactly, as even a small change would make the pill jitter.
            if (width == 0.0f) width = pill->rect.GetWidth();
            EXPECT_EQ(pill->rect.GetWidth(), width) << pill->label;
        }
    }
}

TEST_F(TopBarFrames, AddressFormConnectsOrShowsItsErrorAndKeepsTheText) {
    open_menu();
    EXPECT_TRUE(ui().has("Looking for phones on your Wi-Fi…", Role::text));
    EXPECT_FALSE(ui().has("Disconnected", Role::text));
    click("Connect by IP address");
    ASSERT_TRUE(ui().has("Connect", Role::button));
    // With no phones listed this is the form's own button. The rectangle is copied because it is
    // used after further frames.
    const ImRect button = ui().find("Connect", Role::button).rect;
    // The field stands left of the button.
    ui().click(ImVec2(button.Min.x - 40, button.GetCenter().y));
    h->settle();
    ui().type("phone.local");
    h->settle();
    // A host name is refused, as the form takes only an IP address with or without a port. The
    // target must then stay as it was.
    click("Connect");
    EXPECT_TRUE(ui().has("PHONES")) << "clicks inside keep the menu open";
    EXPECT_TRUE(ui().has("not an IP address or IP:port: phone.local", Role::text));
    EXPECT_EQ(target(), ConnectTarget::None);

    // The field let go of its text when Connect was clicked.
    app().address_text = " 127.0.0.1:9000 ";
    h->frame();
    click("Connect");
    // The spaces around the address are ignored when it is read, so the target equals the one
    // parsed without them, while the field keeps them.
    EXPECT_EQ(target(), ConnectTarget::at(*net::SocketAddress::parse("127.0.0.1:9000")));
    EXPECT_FALSE(app().address_error);
    EXPECT_EQ(app().address_text, " 127.0.0.1:9000 ") << "the text stays";
}

TEST_F(TopBarFrames, PhoneNamesAreEscapedAndTwinsGetTheirOwnButtons) {
    // Dear ImGui derives a widget's id from its label, so two rows named alike would clash unless
    // the menu gives them separate ids.
    set_phones({"Twin", "Twin", "Bad\nName"});
    open_menu();
    EXPECT_TRUE(ui().has("Bad\\nName", Role::text)) << "control characters are shown escaped";
    std::vector<ImRect> buttons;
    for (const auto& it : ui().probe().items) {
        if (it.role == Role::button && it.label == "Connect") buttons.push_back(it.rect);
    }
    // Must hold before the indexing below; three rows are expected even though two share a name.
    ASSERT_EQ(buttons.size(), 3u);
    ui().click(buttons[1].GetCenter());
    h->settle();
    EXPECT_EQ(target(), ConnectTarget::named("Twin")) << "the second twin's button works on its own";
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// The display size is given when the harness is built, so this case makes its own harness and does
// not use the fixture.
TEST(TopBarNarrow, ThePhonesMenuStaysInsideANarrowWindow) {
    testing::EngineFolders folders;
    Settings s = folders.settings();
    s.onboarded = true;
    ASSERT_TRUE(save_settings(s));
    testing::AppHarnessOptions o;
    o.display = ImVec2(300, 600);  // centred on the pill, the menu would start left of the window
    testing::AppHarness h(o);
    h.frame();
    ImRect pill;
    for (const auto& it : h.ui().probe().items) {
        if (it.role == theme::Role::button && it.label.rfind("Phone: ", 0) == 0) pill = it.rect;
    }
    // `pill` is a copy, so it can still be compared with the menu after the click has drawn new
    // frames.
    h.ui().click(pill.GetCenter());
    h.settle();
    const theme::ProbeItem& header = h.ui().find("PHONES");
    EXPECT_GE(header.rect.Min.x, 12.0f) << "the menu's left edge is inside the window";
    EXPECT_GT(header.rect.Min.y, pill.Max.y) << "below the pill";
}

}  // namespace
}  // namespace vantorel
