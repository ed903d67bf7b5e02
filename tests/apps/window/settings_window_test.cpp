// The Settings window's body: its view models as tables, then headless
// frames of the real application object (folder dialog through the
// application's seam, start at login through the real autostart folder).
#include "apps/window/app/app.hpp"
#include "apps/window/controls/settings_model.hpp"
#include "apps/window/theme/palette.hpp"
#include "apps/window/theme/widgets.hpp"
#include "platform/paths/folders.hpp"
#include "platform/shell/autostart.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/ui/app_harness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>

namespace vantorel {
namespace {

using testing::EngineFolders;
using theme::Role;

// A name needs both numbers to match a preset. 1600 by 900 has the same shape as the presets and
// 1920 by 1200 shares a width with 1080p, yet both fall through to plain numbers, joined by a
// multiplication sign and not the letter x.
TEST(SettingsModel, SizeTextNamesPresetsOnly) {
    EXPECT_EQ(controls::output_size_text(1280, 720), "720p");
    EXPECT_EQ(controls::output_size_text(1920, 1080), "1080p");
    EXPECT_EQ(controls::output_size_text(2560, 1440), "1440p");
    EXPECT_EQ(controls::output_size_text(3840, 2160), "4K");
    EXPECT_EQ(controls::output_size_text(1600, 900), "1600 × 900");
    EXPECT_EQ(controls::output_size_text(1920, 1200), "1920 × 1200");
}

// The note shows exactly when Apply ends the session: the engine, given the
// same change, marks its output for rebuilding (which ends the session) in
// the same cases and in no other.
TEST(SettingsModel, ApplyAndItsNoteFollowTheFieldsThatDiffer) {
    EngineFolders folders;
    // One row is one edit to a copy of the default settings, with the answers expected from
    // settings_dirty and apply_disconnects.
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        bool dirty, disconnects;
    };
    // Each edit has to leave the defaults, or its row would expect a difference that isn't there.
    // Flags are flipped, so they differ whatever the default is; fixed values such as 60 fps or a
    // width of 1280 work only while the default is something else.
    const Case cases[] = {
        {"nothing", [](Settings&) {}, false, false},
        {"capture format", [](Settings& s) { s.capture_format = CaptureFormat::mkv; }, true, false},
        {"captures folder", [](Settings& s) { s.captures_dir = "/tmp/c"; }, true, false},
        {"auto connect", [](Settings& s) { s.auto_connect = !s.auto_connect; }, true, false},
        {"close to tray", [](Settings& s) { s.close_to_tray = !s.close_to_tray; }, true, false},
        {"mic auto", [](Settings& s) { s.mic_auto = !s.mic_auto; }, true, false},
        {"mic gain", [](Settings& s) { s.mic_gain_db = 3; }, true, false},
        {"onboarded", [](Settings& s) { s.onboarded = !s.onboarded; }, true, false},
        {"width", [](Settings& s) { s.width = 1280; }, true, true},
        {"height", [](Settings& s) { s.height = 720; }, true, true},
        {"fps", [](Settings& s) { s.fps = 60; }, true, true},
        {"hw_decode", [](Settings& s) { s.hw_decode = !s.hw_decode; }, true, true},
        {"device", [](Settings& s) { s.device = "/dev/video11"; }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings current;
        Settings pending = current;
        c.change(pending);
        EXPECT_EQ(controls::settings_dirty(pending, current), c.dirty);
        EXPECT_EQ(controls::apply_disconnects(pending, current), c.disconnects);
        // A new engine for each row: output_dirty set by one row must not carry over into the
        // next.
        const Engine engine = testing::idle_engine(current);
        engine::apply_settings_fields(engine, pending);
        // The engine's own mark is held to the same expected value as apply_disconnects, so a
        // field that is added to one side and forgotten on the other fails here.
        EXPECT_EQ(engine.state->with([](EngineState& s) { return s.output_dirty; }), c.disconnects);
    }
}

// The engine's side gets a look, a phone and a scene that a default Settings lacks, so an equal
// pending copy can only come from the refresh. The fps of 60 differs from the engine's default and
// would be lost if the refresh copied the whole struct.
TEST(SettingsModel, RefreshTakesLooksPhoneAndScenesFromTheEngine) {
    Settings current;
    current.effects.look = Look::vivid;
    current.last_phone = "Desk";
    current.scenes[3] = default_scene();
    Settings pending;
    pending.fps = 60;
    controls::refresh_pending(pending, current);
    EXPECT_EQ(pending.effects, current.effects);
    EXPECT_EQ(pending.last_phone, current.last_phone);
    EXPECT_TRUE(scene_slots_equal(pending.scenes, current.scenes));
    EXPECT_EQ(pending.fps, 60u) << "edited fields stay";
}

TEST(SettingsModel, EllipsizeCutsWholeCharactersToFit) {
    // With a width of one per byte the cuts can be worked out by hand. For "ééé", 6 bytes don't
    // fit in 5; the ellipsis takes 3 and the 2 left hold one é. At width 0 not even the ellipsis
    // fits, but it is still returned.
    const auto measure = [](std::string_view t) { return static_cast<float>(t.size()); };  // one per byte
    EXPECT_EQ(theme::ellipsize("short", 10, measure), "short");
    const std::string cut = theme::ellipsize("/home/user/a long folder", 12, measure);
    EXPECT_EQ(cut, "/home/use…") << "9 bytes and the 3-byte ellipsis";
    EXPECT_EQ(theme::ellipsize("ééé", 5, measure), "é…") << "never half a character";
    EXPECT_EQ(theme::ellipsize("abc", 0, measure), "…");
    EXPECT_EQ(controls::captures_folder_text(std::nullopt), "Videos and Pictures › Vantorel");
}

// Runs the real application without a window on screen, with Settings already open. Tests act
// through click() and then read what the last frame recorded in the probe, or the application's
// own state.
class SettingsWindowFrames : public ::testing::Test {
protected:
    void SetUp() override {
        Settings s = folders.settings();
        s.onboarded = true;
        s.fps = 30;
        s.captures_dir.reset();
        // Saved before the harness is built, so that the application starts with these values; the
        // tests count on 30 fps and no chosen folder.
        ASSERT_TRUE(save_settings(s));
        h = std::make_unique<testing::AppHarness>();
        h->frame();
        // The pending copy has to start equal to the engine's settings: Apply is enabled by
        // comparing the two, so a stale copy would enable it before any edit.
        app().pending_settings = status().settings;
        app().settings_open = true;
        // The toolkit hides a window in the frame it first appears in.
        h->frames(2);
    }
    ReceiverApp& app() { return h->app(); }
    testing::Headless& ui() { return h->ui(); }
    EngineStatus status() { return engine::status(app().engine); }
    // The window's content scrolls: the wheel over it until the item is
    // in view, as a user would; gives the item's rectangle then.
    ImRect reveal(const std::function<ImRect()>& where) {
        ImGuiWindow* window = ImGui::FindWindowByName("Settings");
        for (int i = 0; window != nullptr && i < 40; ++i) {
            const ImRect r = where();
            const ImRect& view = window->InnerClipRect;
            if (r.Min.y >= view.Min.y && r.Max.y <= view.Max.y) break;
            // The toolkit sends the wheel to the window under the pointer, so the pointer goes
            // there first. A positive step scrolls up, for an item above the view; a negative one
            // scrolls down.
            h->io().MousePos = window->Rect().GetCenter();
            h->io().MouseWheel = r.Min.y < view.Min.y ? 1.0f : -1.0f;
            h->frame();
        }
        return where();
    }
    // Scrolls the item into view, clicks its centre and lets the frames settle, so that the caller
    // can check the result directly. Anything but a button needs its role passed.
    void click(std::string_view label, std::optional<Role> role = Role::button) {
        const ImVec2 c = reveal([&] { return ui().find(label, role).rect; }).GetCenter();
        ui().click(c);
        h->settle();
    }

    // Declared before the harness, so it is destroyed after it and the folders outlive the
    // application that uses them.
    EngineFolders folders;
    std::unique_ptr<testing::AppHarness> h;
};

TEST_F(SettingsWindowFrames, ApplyIsEnabledOnlyForADifferenceAndSendsIt) {
    EXPECT_FALSE(ui().find("Apply", Role::button).enabled);
    click("60", Role::radio);
    EXPECT_TRUE(ui().find("60", Role::radio).checked);
    EXPECT_TRUE(ui().find("Apply", Role::button).enabled);
    EXPECT_TRUE(ui().has("Applying briefly disconnects the phone.", Role::text));

    // Changed back: nothing to apply.
    click("30", Role::radio);
    // Apply follows the values, not whether something was touched: going from 30 to 60 and back
    // leaves no difference.
    EXPECT_FALSE(ui().find("Apply", Role::button).enabled);
    EXPECT_FALSE(ui().has("Applying briefly disconnects the phone.", Role::text));

    // The format alone: no note.
    click("MKV", Role::radio);
    EXPECT_TRUE(ui().find("Apply", Role::button).enabled);
    EXPECT_FALSE(ui().has("Applying briefly disconnects the phone.", Role::text));

    // A look changed meanwhile neither enables Apply nor is undone by it.
    Effects look;
    look.look = Look::warm;
    // This goes straight to the engine, past the pending copy. If Apply sent that copy as it was
    // when the window opened, it would put the old look back.
    ASSERT_TRUE(testing::saved(app().engine, engine::set_effects(app().engine, look, true)));
    click("Apply");
    const Settings applied = status().settings;
    EXPECT_EQ(applied.capture_format, CaptureFormat::mkv);
    EXPECT_EQ(applied.effects.look, Look::warm);
    EXPECT_TRUE(app().settings_open) << "Apply keeps the window open";
    // The probe holds what was last drawn, so one more frame is needed to see Apply compared with
    // the settings now in force.
    h->frame();
    EXPECT_FALSE(ui().find("Apply", Role::button).enabled);
}

TEST_F(SettingsWindowFrames, ShowsTheSizeTheTrayNoteAndTheMicrophoneNote) {
    app().pending_settings.width = 1600;
    app().pending_settings.height = 900;
    h->frame();
    EXPECT_TRUE(ui().has("Size: 1600 × 900", Role::button));
    // Its drop-down marker is the theme's line chevron.
    const ImRect size_box = ui().find("Size: 1600 × 900", Role::button).rect;
    bool chevron = false;
    // The probe is a flat list, so the marker is tied to this box by its role, its label and its
    // rectangle lying inside the box.
    for (const auto& it : ui().probe().items) {
        chevron = chevron || (it.role == Role::badge && it.label == "chevron" && size_box.Contains(it.rect));
    }
    EXPECT_TRUE(chevron) << "no line chevron in the size box";
    EXPECT_TRUE(ui().has("No system tray found on this desktop, so closing the window quits the app.", Role::text));
    EXPECT_FALSE(ui().has("Keep running in the tray when closed", Role::checkbox));
    // The tray note and the checkbox are alternatives chosen by this flag, so the next frame must
    // swap one for the other.
    app().tray_present = true;
    h->frame();
    EXPECT_TRUE(ui().has("Keep running in the tray when closed", Role::checkbox));
    // This engine has no virtual microphone: its note and the link stand in
    // for the switch and the slider.
    EXPECT_TRUE(ui().has("Support Vantorel", Role::button));
    EXPECT_FALSE(ui().has("Volume boost", Role::slider));
    EXPECT_TRUE(ui().has("The phone's microphone isn't available on this system yet.", Role::text));
    EXPECT_TRUE(ui().has("Start when I log in", Role::checkbox));
    for (const auto& item : ui().probe().items) {
        EXPECT_EQ(item.label.find("Windows"), std::string::npos) << item.label;
    }
}

TEST_F(SettingsWindowFrames, TheChosenFolderLandsInThePendingCopyWhenTheDialogEnds) {
    std::promise<std::optional<std::string>> answer;
    // The picker blocks on this until the test answers, which holds the dialog open as long as
    // needed. A shared future can be copied into the lambda and read from its const call; a plain
    // one can't.
    std::shared_future<std::optional<std::string>> given = answer.get_future().share();
    app().pick_folder = [given] { return given.get(); };
    EXPECT_TRUE(ui().has("Videos and Pictures › Vantorel", Role::text));
    const auto before = app().pending_settings.captures_dir;
    EXPECT_FALSE(before.has_value());
    EXPECT_FALSE(ui().has("Use default", Role::button));
    click("Choose folder…");
    // folder_picker holds a value while a dialog is running. The click returned although the
    // picker is still blocked, so the picker doesn't hold up the frames.
    ASSERT_TRUE(app().folder_picker.has_value());
    h->frame();
    EXPECT_FALSE(ui().find("Choose folder…", Role::button).enabled) << "one dialog at a time";

    answer.set_value("/srv/captures/");
    // The answer is collected by a frame, so the wait has to draw frames itself.
    ASSERT_TRUE(testing::wait_until([&] {
        h->frame();
        return !app().folder_picker.has_value();
    }));
    EXPECT_EQ(app().pending_settings.captures_dir, "/srv/captures") << "the trailing slash is dropped";
    h->frame();
    EXPECT_TRUE(ui().find("Choose folder…", Role::button).enabled);
    EXPECT_TRUE(ui().has("/srv/captures", Role::text));
    click("Use default");
    // The default is stored as no folder at all, not as the default path written out.
    EXPECT_FALSE(app().pending_settings.captures_dir.has_value());
}

TEST_F(SettingsWindowFrames, ALongFolderEndsInAnEllipsisAndShowsWholeAfterARest) {
    // 5 + 120 + 9 = 134 bytes, far too long for the line.
    const std::string path = "/srv/" + std::string(120, 'x') + "/captures";
    app().pending_settings.captures_dir = path;
    h->frame();
    // Searches by the start of the path, since its end is cut off on screen. The pointer leads
    // into the probe's list, so it is fetched again after frames have run.
    const auto folder_line = [&]() -> const theme::ProbeItem* {
        for (const auto& it : ui().probe().items) {
            if (it.role == Role::text && it.label.rfind("/srv/xxx", 0) == 0) return &it;
        }
        return nullptr;
    };
    ASSERT_NE(folder_line(), nullptr);
    reveal([&] { return folder_line()->rect; });
    const theme::ProbeItem* line = folder_line();
    const std::string shown = line->label;
    EXPECT_TRUE(shown.ends_with("…")) << shown;
    EXPECT_LT(shown.size(), path.size());
    const ImVec2 at = line->rect.GetCenter();
    ui().move(at.x, at.y);
    // Five frames are too short a rest for the tooltip; the 40 after them are enough.
    h->frames(5);
    EXPECT_FALSE(ui().has(path, Role::tooltip)) << "not before the pointer rested";
    h->frames(40);
    EXPECT_TRUE(ui().has(path, Role::tooltip));
    EXPECT_TRUE(ui().has("Recordings go to Videos › Vantorel and snapshots to Pictures › Vantorel, unless you pick a "
                         "folder.",
                         Role::tooltip));
}

TEST_F(SettingsWindowFrames, CancelOrARefusedNameLeavesTheFolderAndApplyAsTheyWere) {
    // No value stands for a cancelled dialog. The byte 0xFF never occurs in UTF-8, so the second
    // name can't be shown or stored as text.
    for (std::optional<std::string> given : {std::optional<std::string>(), std::optional<std::string>("/srv/\xff")}) {
        app().pick_folder = [given] { return given; };
        click("Choose folder…");
        ASSERT_TRUE(testing::wait_until([&] {
            h->frame();
            return !app().folder_picker.has_value();
        }));
        EXPECT_FALSE(app().pending_settings.captures_dir.has_value());
        EXPECT_FALSE(ui().find("Apply", Role::button).enabled);
    }
}

TEST_F(SettingsWindowFrames, PickingTheFolderAlreadySetLeavesApplyDisabled) {
    ASSERT_TRUE(testing::saved(app().engine, engine::update_settings(app().engine, [&](Settings& s) {
                                   s.captures_dir = "/srv/captures";
                               })));
    // The engine's folder was changed behind the window. Without this fresh copy the pending
    // settings would lack the folder and Apply would be enabled for that reason.
    app().pending_settings = status().settings;
    app().pick_folder = [] { return std::optional<std::string>("/srv/captures/"); };
    h->frame();
    click("Choose folder…");
    ASSERT_TRUE(testing::wait_until([&] {
        h->frame();
        return !app().folder_picker.has_value();
    }));
    // Holds only because the trailing slash is dropped before the comparison: "/srv/captures/" has
    // to equal the stored "/srv/captures".
    EXPECT_FALSE(ui().find("Apply", Role::button).enabled);
}

TEST_F(SettingsWindowFrames, ClosingTheWindowStateWithADialogOpenDoesNotEndTheProcess) {
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    app().pick_folder = [released] {
        released.wait();
        return std::optional<std::string>("/srv/x");
    };
    click("Choose folder…");
    ASSERT_TRUE(app().folder_picker.has_value());
    // The picker is still blocked here and is released only on the next line, so destroying the
    // application must not wait for it, or the test would hang. app() and ui() can't be used after
    // this.
    h.reset();  // the application object goes with the dialog open
    release->set_value();
    // Getting this far is the check: the picker's late answer has no application left to go to.
    SUCCEED();
}

TEST_F(SettingsWindowFrames, StartAtLoginWritesAndRemovesTheEntryAtOnce) {
    const auto entry = *shell::autostart_entry_path();
    ASSERT_FALSE(app().autostart_on);
    click("Start when I log in", Role::checkbox);
    EXPECT_TRUE(app().autostart_on);
    EXPECT_FALSE(app().autostart_error);
    ASSERT_TRUE(std::filesystem::is_regular_file(entry));
    // The entry is written by the click itself, without Apply, and the pending copy stays equal to
    // the engine's settings.
    EXPECT_FALSE(ui().find("Apply", Role::button).enabled) << "not part of the settings";

    click("Start when I log in", Role::checkbox);
    EXPECT_FALSE(app().autostart_on);
    EXPECT_FALSE(std::filesystem::exists(entry));

    // Turning it off when something else removed it already succeeds.
    app().autostart_on = true;
    click("Start when I log in", Role::checkbox);
    EXPECT_FALSE(app().autostart_on);
    EXPECT_FALSE(app().autostart_error);
}

TEST_F(SettingsWindowFrames, StartAtLoginFailuresShowTheSystemsTextAndTheSwitchStays) {
    const auto entry = *shell::autostart_entry_path();
    // A file where the autostart folder belongs: ENOTDIR.
    {
        // The temporary stream is closed at the end of the statement, so the file is in place
        // before the click.
        std::ofstream(entry.parent_path()) << "not a folder";
    }
    click("Start when I log in", Role::checkbox);
    EXPECT_FALSE(app().autostart_on);
    EXPECT_EQ(app().autostart_error, "Couldn't change this: Not a directory (os error 20)");
    h->frame();
    EXPECT_EQ(ui().find("Couldn't change this: Not a directory (os error 20)", Role::text).colour,
              theme::u32(theme::BAD));

    // A folder where the entry belongs: EISDIR on removal.
    std::filesystem::remove(entry.parent_path());
    // A folder now has the entry's own name, so removing it as a file fails.
    std::filesystem::create_directories(entry);
    app().autostart_on = true;
    click("Start when I log in", Role::checkbox);
    // A failed change keeps the switch where it was, here on, because the entry is still there.
    EXPECT_TRUE(app().autostart_on);
    EXPECT_EQ(app().autostart_error, "Couldn't change this: Is a directory (os error 21)");

    // The next success clears the error.
    std::filesystem::remove(entry);
    // The standard remove above also deletes an empty folder, so nothing is left at the entry's
    // path. The switch is still on, and turning it off with no entry there counts as success.
    click("Start when I log in", Role::checkbox);
    EXPECT_FALSE(app().autostart_on);
    EXPECT_FALSE(app().autostart_error);
}

}  // namespace
}  // namespace vantorel
