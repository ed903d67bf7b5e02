// The first-run guide: its page table, its navigation and dismissal in
// headless frames of the application object, and the download QR code.
#include "apps/window/app/app.hpp"
#include "apps/window/guide/guide.hpp"
#include "apps/window/guide/qr.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/ui/app_harness.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantorel {
namespace {

using testing::EngineFolders;
using testing::file_text;
using theme::Role;

// Checks the guide first through its plain functions, which turn a page number, an engine status
// or an address into what is shown, and then inside the application. The frame tests build an
// application with GuideFrames::make(), set the page or the engine state, draw, and read the items
// the probe recorded. The probe holds what was drawn, so a change needs a frame before it can be
// checked. Changes to the settings file are looked for after engine::flush_settings().
TEST(GuidePages, LabelsAndButtonsFollowTheShownPage) {
    struct Case {
        uint32_t page;
        const char* label;
        bool back, done;
    };
    // Page 7 lies past the last one: it is shown as page 2, so it gets the last label and the Done
    // button.
    const Case cases[] = {
        {0, "STEP 1 OF 3", false, false},
        {1, "STEP 2 OF 3", true, false},
        {2, "STEP 3 OF 3", true, true},
        {7, "STEP 3 OF 3", true, true},
    };
    for (const Case& c : cases) {
        const guide::PageView v = guide::page_view(c.page);
        EXPECT_EQ(v.step_label, c.label);
        EXPECT_EQ(v.back, c.back);
        EXPECT_EQ(v.done, c.done);
        EXPECT_EQ(v.shown, std::min<uint32_t>(c.page, 2));
    }
}

TEST(GuidePages, ThePhoneBoxNamesThePhoneOnlyAfterItsHello) {
    EngineStatus s;
    // A phone that was merely found is listed but not connected, and a session without its Hello
    // does not change that. The name then comes from the Hello, Pixel 8, not from the list's Desk.
    s.phones = {{"Desk", net::SocketAddress::v4_loopback(7310)}};
    EXPECT_FALSE(guide::phone_box(s).connected);
    EXPECT_EQ(guide::phone_box(s).phones, std::vector<std::string>{"Desk"});
    s.session = SessionInfo{};
    EXPECT_FALSE(guide::phone_box(s).connected) << "no Hello yet";
    Hello hello;
    hello.name = "Pixel 8";
    s.session->hello = hello;
    EXPECT_EQ(guide::phone_box(s).connected, "Pixel 8");
}

TEST(GuideQrCode, AddressLengthsGiveTheStandardsWidths) {
    // A QR code of version v is 17 + 4v modules wide, so 29 is version 3 and 33 is version 4. The
    // lengths 42 and 43 sit on either side of the step between them.
    const struct {
        size_t bytes;
        int width;
    } cases[] = {{33, 29}, {42, 29}, {43, 33}};
    for (const auto& c : cases) {
        // The prefix is 21 bytes long, so a 33-byte address takes 12 letters of filler.
        const std::string address = "https://vantorel.app/" + std::string(c.bytes - 21, 'd');
        ASSERT_EQ(address.size(), c.bytes);
        const guide::QrGrid g = guide::encode_qr(address);
        EXPECT_EQ(g.width, c.width) << c.bytes;
        EXPECT_EQ(g.modules.size(), static_cast<size_t>(c.width * c.width));
    }
}

TEST(GuideQrCode, TheConfiguredAddressEncodesOnceWhateverTheThreads) {
    EXPECT_EQ(guide::download_address().rfind("https://", 0), 0u);
    EXPECT_EQ("https://" + guide::download_address_shown(), guide::download_address());
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and nothing is moved.
    // The results are read after the joins.
    std::vector<const guide::QrGrid*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &guide::download_qr_code(); });
    for (auto& t : threads) t.join();
    for (const auto* g : seen) EXPECT_EQ(g, seen[0]);
    EXPECT_GT(seen[0]->width, 0) << "the configured address encodes";
    EXPECT_EQ(guide::download_qr_encodes(), 1u);
}

class GuideFrames : public ::testing::Test {
public:
    // Settings are saved first because the application takes onboarded from them: with false, the
    // guide opens by itself. A test can call this again to start afresh.
    void make(bool onboarded) {
        Settings s = folders.settings();
        s.onboarded = onboarded;
        ASSERT_TRUE(save_settings(s));
        h.reset();  // one harness at a time: each installs the theme's probe
        h = std::make_unique<testing::AppHarness>();
        h->frame();
        h->frame();
    }
    ReceiverApp& app() { return h->app(); }
    testing::Headless& ui() { return h->ui(); }
    // Finds the item as last drawn and clicks its centre, so it has to be in the latest frame
    // already.
    void click(std::string_view label, std::optional<Role> role = Role::button) {
        const ImVec2 c = ui().find(label, role).rect.GetCenter();
        ui().click(c);
        h->settle();
    }
    void camera(CameraStatus c) {
        app().engine.state->with([&](EngineState& s) { s.camera = c; });
        h->frame();
    }

    // Declared before h, so the folders outlive the application that uses them.
    EngineFolders folders;
    std::unique_ptr<testing::AppHarness> h;
};

TEST_F(GuideFrames, NextBackAndDoneWalkTheStepsAndDoneRecordsOnboardedOnce) {
    make(false);
    ASSERT_TRUE(app().guide_open);
    EXPECT_TRUE(ui().has("STEP 1 OF 3", Role::text));
    EXPECT_TRUE(ui().has("Get the app on your phone", Role::text));
    EXPECT_TRUE(ui().has("QR code", Role::badge));
    EXPECT_FALSE(ui().has("Back", Role::button));
    click("Next");
    EXPECT_EQ(app().guide_page, 1u);
    h->frame();
    EXPECT_TRUE(ui().has("STEP 2 OF 3", Role::text));
    click("Back");
    EXPECT_EQ(app().guide_page, 0u);
    click("Next");
    click("Next");
    h->frame();
    EXPECT_TRUE(ui().has("STEP 3 OF 3", Role::text));
    EXPECT_FALSE(ui().has("Next", Role::button));
    click("Done");
    EXPECT_FALSE(app().guide_open);
    // Done also goes back to the first page, so the guide starts there when it is opened again.
    EXPECT_EQ(app().guide_page, 0u);
    (void)engine::flush_settings(app().engine);
    EXPECT_NE(file_text(folders.settings_file()).find("\"onboarded\": true"), std::string::npos);

    // Opened again and skipped: nothing more is written.
    const std::string bytes = file_text(folders.settings_file());
    app().guide_open = true;
    h->frame();
    h->frame();
    click("Skip guide");
    EXPECT_FALSE(app().guide_open);
    (void)engine::flush_settings(app().engine);
    EXPECT_EQ(file_text(folders.settings_file()), bytes);
}

TEST_F(GuideFrames, DismissalsAndWhatDoesNotDismiss) {
    struct Case {
        const char* name;
        std::function<void(GuideFrames&)> act;
        bool closes;
    };
    const Case cases[] = {
        {"Skip guide", [](GuideFrames& f) { f.click("Skip guide"); }, true},
        {"Escape",
         [](GuideFrames& f) {
             f.ui().press(ImGuiKey_Escape);
             f.h->settle();
         },
         true},
        {"backdrop",
         [](GuideFrames& f) {
             // This point has to miss the card, so it depends on the harness's default window
             // size.
             f.ui().click(ImVec2(20, 780));
             f.h->settle();
         },
         true},
        {"inside the card",
         [](GuideFrames& f) {
             // Measured from the title so that it follows the layout: 20 px to its right, on the
             // card but beside the text.
             const ImRect title = f.ui().find("Get the app on your phone", Role::text).rect;
             f.ui().click(ImVec2(title.Max.x + 20, title.GetCenter().y));
             f.h->settle();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new application for each case, so a guide closed by one case does not affect the next.
        make(true);
        app().guide_open = true;
        h->frame();
        h->frame();
        const std::string bytes = file_text(folders.settings_file());
        c.act(*this);
        EXPECT_EQ(app().guide_open, !c.closes);
        (void)engine::flush_settings(app().engine);
        EXPECT_EQ(file_text(folders.settings_file()), bytes) << "onboarded was already recorded";
    }
}

TEST_F(GuideFrames, APageAboveTheLastShowsTheLastWithDone) {
    make(true);
    app().guide_open = true;
    // Set directly, since Next is not offered on the last step. The guide limits it to that step,
    // as page_view() does with 7.
    app().guide_page = 9;
    h->frame();
    h->frame();
    EXPECT_TRUE(ui().has("STEP 3 OF 3", Role::text));
    EXPECT_TRUE(ui().has("Done", Role::button));
}

TEST_F(GuideFrames, ConnectOnStepTwoSetsTheTargetOnly) {
    make(true);
    app().engine.state->with([](EngineState& s) {
        s.phones = {{"Desk", net::SocketAddress::v4_loopback(7310)}, {"Pixel", net::SocketAddress::v4_loopback(7311)}};
    });
    app().guide_open = true;
    app().guide_page = 1;
    h->frame();
    h->frame();
    const std::string bytes = file_text(folders.settings_file());
    // Both buttons read Connect, so the label cannot tell them apart. They are gathered in the
    // order the probe recorded them, which makes the second one Pixel's.
    std::vector<ImRect> buttons;
    for (const auto& it : ui().probe().items) {
        if (it.role == Role::button && it.label == "Connect") buttons.push_back(it.rect);
    }
    ASSERT_EQ(buttons.size(), 2u);
    ui().click(buttons[1].GetCenter());
    h->settle();
    // The choice goes into the engine's state; the file check below shows that it is not saved as
    // a setting.
    EXPECT_EQ(app().engine.state->with([](EngineState& s) { return s.target; }), ConnectTarget::named("Pixel"));
    (void)engine::flush_settings(app().engine);
    EXPECT_EQ(file_text(folders.settings_file()), bytes);
    EXPECT_EQ(app().guide_page, 1u) << "the step stays";
    EXPECT_TRUE(app().guide_open);

    app().engine.state->with([](EngineState& s) { s.phones.clear(); });
    h->frame();
    EXPECT_TRUE(ui().has("Looking for your phone…", Role::text));
}

TEST_F(GuideFrames, StepThreeShowsEachCameraState) {
    make(true);
    app().guide_open = true;
    app().guide_page = 2;
    h->frame();
    camera(CameraStatus(CameraStatus::Starting));
    EXPECT_TRUE(ui().has("Starting the virtual camera…", Role::text));
    camera(CameraStatus(CameraStatus::Ready, "Vantorel"));
    EXPECT_TRUE(ui().has("The virtual camera is ready.", Role::text));
    camera(CameraStatus(CameraStatus::Stopped));
    EXPECT_TRUE(ui().has("The virtual camera is stopped. Press Start virtual camera to turn it on.", Role::text));
    // The failure's own text appears as given, together with the setup heading and the button for
    // the script.
    camera(CameraStatus(CameraStatus::Failed, "v4l2loopback is not loaded"));
    EXPECT_TRUE(ui().has("One thing to set up first", Role::text));
    EXPECT_TRUE(ui().has("v4l2loopback is not loaded", Role::text));
    EXPECT_TRUE(ui().has("Show install-camera.sh", Role::button));
    // The text has to end at least 12 px before the frame's right edge: with the edge at x = 700,
    // at 688 or before.
    EXPECT_TRUE(ui().find("v4l2loopback is not loaded", Role::text).rect.Max.x <=
                ui().find("frame", Role::badge).rect.Max.x - 12)
        << "the message keeps the box's margin";
}

// The last step names the camera as video apps list it here, and promises
// the tray only while closing the window really hides it there.
TEST_F(GuideFrames, StepThreeNamesTheCameraAndTellsWhatClosingDoes) {
    make(true);
    app().guide_open = true;
    app().guide_page = 2;
    // The tray wording needs both a tray icon and close_to_tray. The frames below cover no icon,
    // an icon with the setting on, and an icon with it off.
    const std::string tray = "Change lens, resolution and more any time from this window. Closing it keeps the "
                             "camera running in the tray.";
    const std::string quits = "Change lens, resolution and more any time from this window. Closing it quits the app.";
    h->frame();
    EXPECT_TRUE(ui().has("Vantorel", Role::text));
    EXPECT_TRUE(ui().has(quits, Role::text)) << "no tray icon";
    EXPECT_FALSE(ui().has(tray, Role::text));
    app().tray_present = true;
    h->frame();
    EXPECT_TRUE(ui().has(tray, Role::text));
    ASSERT_TRUE(testing::saved(app().engine, engine::update_settings(app().engine, [](Settings& s) { s.close_to_tray = false; })));
    h->frame();
    EXPECT_TRUE(ui().has(quits, Role::text)) << "closing to the tray is off";
    // Goes through the labels of the last frame, since the text here must not name the other
    // platform.
    for (const auto& item : ui().probe().items) {
        EXPECT_EQ(item.label.find("Windows"), std::string::npos) << item.label;
    }
}

}  // namespace
}  // namespace vantorel
