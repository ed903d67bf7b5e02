// Scenes: fitting a scene to what the phone offers, the chips and their
// marks, and editing the slots, in headless frames of the strip.
#include "apps/window/strip/strip.hpp"
#include "tests/apps/window/strip_frames.hpp"
#include "tools/fake_phone/phone_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StripFrames;
using theme::Role;

// Every camera made here has the lens "wide", so the tests tell cameras apart by id and position.
// Without further arguments it has no zoom range and no features.
Camera camera(std::string id, std::string position, std::vector<Format> formats,
              std::optional<Range<double>> zoom = std::nullopt, std::vector<std::string> features = {}) {
    return Camera{std::move(id), "name", std::move(position), "wide", zoom, std::move(formats), std::move(features)};
}

// The first camera becomes the current one, so `cameras` must not be empty. The current camera is
// held twice, as the id in state.camera and as a copy in p.camera; a test that switches cameras
// has to change both.
strip::PhoneContext phone_with(std::vector<Camera> cameras, std::vector<std::string> codecs = {"h264", "hevc"},
                               std::optional<Range<uint64_t>> bitrate = std::nullopt) {
    strip::PhoneContext p;
    p.capabilities.cameras = std::move(cameras);
    p.capabilities.codecs = std::move(codecs);
    p.capabilities.bitrate = bitrate;
    p.state.camera = p.capabilities.cameras.front().id;
    p.state.codec = "h264";
    p.camera = p.capabilities.cameras.front();
    return p;
}

// Zoom, mirror, torch and stabilization are all asked for, so that each case shows what fitting
// leaves out when the phone does not offer it.
Scene scene_of(uint32_t w, uint32_t h, uint32_t fps) {
    Scene s;
    s.position = "back";
    s.width = w;
    s.height = h;
    s.fps = fps;
    s.codec = "h264";
    s.bitrate = 8'000'000;
    s.zoom = 2.0;
    s.mirror = true;
    s.torch = true;
    s.stabilization = true;
    return s;
}

// Only mirror is carried over from scene_of whatever the camera offers. Zoom, torch and
// stabilization stay unset, and a case whose camera supports one of them sets it on the result.
Configure expected(std::string cam, uint32_t w, uint32_t h, uint32_t fps, std::string codec = "h264",
                   uint64_t bitrate = 8'000'000) {
    Configure c;
    c.camera = std::move(cam);
    c.width = w;
    c.height = h;
    c.fps = fps;
    c.codec = std::move(codec);
    c.bitrate = bitrate;
    c.mirror = true;
    return c;
}

struct FitCase {
    const char* what;
    Scene scene;
    strip::PhoneContext phone;
    Configure want;
};

TEST(ScenesFit, SceneIsFittedToWhatThePhoneOffers) {
    const Format f720{1280, 720, {30, 60}}, f1080{1920, 1080, {30, 60}}, f4k{3840, 2160, {30}};
    std::vector<FitCase> cases;
    cases.push_back({"exact format", scene_of(1920, 1080, 30), phone_with({camera("b", "back", {f720, f1080, f4k})}),
                     expected("b", 1920, 1080, 30)});
    // Both formats have the scene's exact size, so the distance cannot decide; the second wins,
    // although listed later, because it offers 60.
    cases.push_back({"equal distance: the format listing the rate",
                     scene_of(1920, 1080, 60),
                     phone_with({camera("b", "back", {Format{1920, 1080, {30}}, Format{1920, 1080, {30, 60}}})}),
                     expected("b", 1920, 1080, 60)});
    // 1920x1080 is 640 and 360 away from the scene's sides, 3840x2160 is 1280 and 720 away.
    cases.push_back({"nearest size", scene_of(2560, 1440, 30),
                     phone_with({camera("b", "back", {Format{1920, 1080, {30}}, Format{3840, 2160, {30}}})}),
                     expected("b", 1920, 1080, 30)});
    // Both sizes are 320 and 180 away from 1600x900 and neither lists 25, so the order of the list
    // decides. The rate is then fitted within the chosen format, giving 30.
    cases.push_back({"a tie without the rate: the first", scene_of(1600, 900, 25),
                     phone_with({camera("b", "back", {Format{1280, 720, {30}}, Format{1920, 1080, {60}}})}),
                     expected("b", 1280, 720, 30)});
    cases.push_back({"24 to the nearest", scene_of(1280, 720, 24), phone_with({camera("b", "back", {f720})}),
                     expected("b", 1280, 720, 30)});
    // 45 is 15 away from both 30 and 60; the rate listed first is taken.
    cases.push_back({"45: tie, the earlier", scene_of(1280, 720, 45), phone_with({camera("b", "back", {f720})}),
                     expected("b", 1280, 720, 30)});
    // An empty list of rates means nothing is known about them, so the scene's 45 is passed on as
    // it is.
    cases.push_back({"format without rates", scene_of(1280, 720, 45),
                     phone_with({camera("b", "back", {Format{1280, 720, {}}})}), expected("b", 1280, 720, 45)});
    cases.push_back({"no formats: the scene's own", scene_of(2000, 1000, 50), phone_with({camera("b", "back", {})}),
                     expected("b", 2000, 1000, 50)});
    // Neither the sum nor the product of these sides fits in 32 bits. Distances that wrapped
    // around could make the smaller format look nearer; the larger one has to win.
    cases.push_back({"a 65535-wide scene does not overflow", scene_of(65535, 4294967295u, 30),
                     phone_with({camera("b", "back", {f720, f4k})}), expected("b", 3840, 2160, 30)});
    {
        // The cases hold copies of the scene, so `s` can be changed between them without touching
        // those already added.
        Scene s = scene_of(1280, 720, 30);
        s.codec = "hevc";
        // h264 is expected because phone_with sets it as the phone's current codec. In the next
        // case the codec list is empty, which rules nothing out, so the scene's hevc stays.
        cases.push_back({"codec not offered: the phone's", s, phone_with({camera("b", "back", {f720})}, {"h264"}),
                         expected("b", 1280, 720, 30, "h264")});
        cases.push_back({"no codec list: the scene's", s, phone_with({camera("b", "back", {f720})}, {}),
                         expected("b", 1280, 720, 30, "hevc")});
    }
    {
        Scene s = scene_of(1280, 720, 30);
        s.bitrate = 12'000'000;
        const auto range = Range<uint64_t>{1'000'000, 10'000'000};
        // The empty codec list is there only to reach the bitrate argument; the scene's h264
        // passes through it unchanged. The scene's 12,000,000 is brought down to the upper end,
        // 10,000,000.
        cases.push_back({"bitrate above the range", s, phone_with({camera("b", "back", {f720})}, {}, range),
                         expected("b", 1280, 720, 30, "h264", 10'000'000)});
        cases.push_back({"no bitrate range", s, phone_with({camera("b", "back", {f720})}, {}),
                         expected("b", 1280, 720, 30, "h264", 12'000'000)});
        // Clamping to a range whose lower end is above its upper end has no meaningful result, so
        // the scene's bitrate is kept as if there were no range.
        cases.push_back({"an inverted range counts as none", s,
                         phone_with({camera("b", "back", {f720})}, {}, Range<uint64_t>{9'000'000, 1'000'000}),
                         expected("b", 1280, 720, 30, "h264", 12'000'000)});
        s.bitrate = 500'000;
        cases.push_back({"bitrate below the range", s, phone_with({camera("b", "back", {f720})}, {}, range),
                         expected("b", 1280, 720, 30, "h264", 1'000'000)});
    }
    {
        Scene s = scene_of(1280, 720, 30);
        // 5.0 lies above the 3.0 the first camera allows and is clamped to it. Where there is no
        // usable range the zoom is left unset altogether, not sent as 5.0.
        s.zoom = 5.0;
        Configure z = expected("b", 1280, 720, 30);
        z.zoom = 3.0;
        cases.push_back({"zoom clamped", s, phone_with({camera("b", "back", {f720}, Range<double>{1.0, 3.0})}), z});
        cases.push_back({"no zoom range: no zoom", s, phone_with({camera("b", "back", {f720})}),
                         expected("b", 1280, 720, 30)});
        // Comparisons with NaN are false, so a check for lower above upper alone would let this
        // range through.
        cases.push_back({"a zoom range with NaN counts as none", s,
                         phone_with({camera("b", "back", {f720}, Range<double>{NAN, 3.0})}),
                         expected("b", 1280, 720, 30)});
        cases.push_back({"an inverted zoom range counts as none", s,
                         phone_with({camera("b", "back", {f720}, Range<double>{3.0, 1.0})}),
                         expected("b", 1280, 720, 30)});
    }
    {
        Configure t = expected("b", 1280, 720, 30);
        t.torch = true;
        // The scene asks for stabilization too, but this camera lists only the torch, so
        // stabilization stays unset.
        cases.push_back({"torch only", scene_of(1280, 720, 30), phone_with({camera("b", "back", {f720}, {}, {"torch"})}),
                         t});
        Configure both = t;
        both.stabilization = true;
        // The features are listed in the other order here; their place in the list does not
        // matter.
        cases.push_back({"torch and stabilization", scene_of(1280, 720, 30),
                         phone_with({camera("b", "back", {f720}, {}, {"stabilization", "torch"})}), both});
    }
    {
        // Saved for the front camera, applied where there is none: the
        // current camera, fitted to its formats.
        Scene s = scene_of(1920, 1080, 30);
        s.position = "front";
        auto p = phone_with({camera("b1", "back", {f720}), camera("b2", "back", {f1080})});
        // Makes the second camera the current one, in both places that hold it. With the first
        // left current, falling back to the current camera would look the same as taking the first
        // in the list.
        p.state.camera = "b2";
        p.camera = p.capabilities.cameras[1];
        cases.push_back({"no such camera: the current one", s, p, expected("b2", 1920, 1080, 30)});
        // Now both cameras match the position and lens. The first listed, b1, is taken although b2
        // is current, and the 1080p scene comes down to b1's only size, 720p.
        s.position = "back";
        cases.push_back({"the first camera of the position and lens", s, p, expected("b1", 1280, 720, 30)});
    }
    // The whole message is compared, so a setting that was sent but not expected fails the case as
    // well.
    for (const auto& c : cases) EXPECT_EQ(strip::fit_scene(c.scene, c.phone), c.want) << c.what;
}

TEST(ScenesFit, NearestFrameRateAndCaptions) {
    EXPECT_EQ(strip::nearest_fps({30, 60}, 24), 30u);
    EXPECT_EQ(strip::nearest_fps({30, 60}, 45), 30u);
    // With the list reversed the same tie goes to 60: the order of the list decides, not the lower
    // rate.
    EXPECT_EQ(strip::nearest_fps({60, 30}, 45), 60u);
    EXPECT_EQ(strip::nearest_fps({30, 60}, 59), 60u);
    // 4000000000 does not fit in a signed 32-bit integer, so the difference must not be taken in
    // one.
    EXPECT_EQ(strip::nearest_fps({24}, 4000000000u), 24u);

    Scene s;
    s.width = 3840;
    s.height = 2160;
    s.effects.look = Look::studio;
    EXPECT_EQ(strip::scene_caption(s), "4K \xc2\xb7 30 \xc2\xb7 Studio");
    // The width alone does not make it 4K: at 3840x1600 the caption falls back to the height.
    s.height = 1600;
    EXPECT_EQ(strip::scene_caption(s), "1600p \xc2\xb7 30 \xc2\xb7 Studio");
    s.width = 1280;
    s.height = 720;
    s.fps = 60;
    s.effects.look = Look::none;
    EXPECT_EQ(strip::scene_caption(s), "720p \xc2\xb7 60 \xc2\xb7 Original");
    s.effects.look = Look::black_white;
    EXPECT_EQ(strip::scene_caption(s), "720p \xc2\xb7 60 \xc2\xb7 B&W");
}

TEST(ScenesFit, SummaryStepsBitrateAndZoom) {
    State a = fake_phone::default_state();
    State b = a;
    // Lifts the bitrate to the last value of its step of 100,000, for example from 6,000,000 to
    // 6,099,999. The single bit added further down crosses into the next step.
    b.bitrate = a.bitrate + 99'999 - a.bitrate % 100'000;
    b.zoom = 1.04;
    EXPECT_TRUE(strip::scene_summary(a, {}) == strip::scene_summary(b, {}));
    b.bitrate += 1;
    EXPECT_FALSE(strip::scene_summary(a, {}) == strip::scene_summary(b, {}));
    b = a;
    // Zoom is compared in rounded tenths: 1.04 stayed in the same tenth as the default state, 1.05
    // moves to the next.
    b.zoom = 1.05;
    EXPECT_FALSE(strip::scene_summary(a, {}) == strip::scene_summary(b, {}));
    b.zoom = 1e300;
    // 1e300 is far outside the range of a 64-bit integer, and converting it directly would be
    // undefined, so the value stops at the largest one. NaN has no integer value either and counts
    // as 0.
    EXPECT_EQ(strip::scene_summary(b, {}).zoom_tenths, INT64_MAX);
    b.zoom = NAN;
    EXPECT_EQ(strip::scene_summary(b, {}).zoom_tenths, 0);
    Effects e;
    e.brightness = NAN;
    EXPECT_FALSE(strip::scene_summary(a, e) == strip::scene_summary(a, e)) << "a NaN is never equal";
}

// --- chips ------------------------------------------------------------------

class ScenesChips : public StripFrames {
protected:
    // Puts the simulator's default capabilities and state straight into the fixture's session,
    // with no connection made. Tests then edit session->state to play a phone whose settings
    // changed.
    void connect_phone() {
        session = SessionInfo{};
        session->capabilities = fake_phone::default_capabilities();
        session->state = fake_phone::default_state();
    }
    // Reads the slots from the engine anew on each call and returns a copy, so a result kept in a
    // variable does not follow later edits.
    SceneSlots slots() { return engine::status(app->engine).settings.scenes; }
    // The file is written on the saver's thread; without the flush the text read here could be
    // older than the last change.
    std::string settings_text() {
        (void)engine::flush_settings(app->engine);
        std::ifstream in(folders.settings_file());
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The frames in between let the name field take in the text before the key arrives, and the
    // ones after it let the key's effect show.
    void type_and(std::string_view text, ImGuiKey key) {
        h->ui().type(text);
        frames(2);
        h->ui().press(key);
        frames(3);
    }
    // The label carries the mark: once a scene is applied its chip is found as "Scene Meeting
    // applied", later perhaps as "Scene Meeting modified", so a test has to ask for the label of
    // the current state.
    const theme::ProbeItem& chip(const std::string& label) { return h->ui().find(label, Role::radio); }
};

TEST_F(ScenesChips, WithoutAPhoneTheChipsAreInertButShowTheirHoverTexts) {
    make();
    frames(2);
    const auto& meeting = chip("Scene Meeting");
    EXPECT_FALSE(meeting.enabled);
    // The top byte of the packed colour is its alpha, and 128 of 255 is half.
    EXPECT_EQ(meeting.colour >> 24, 128u) << "texts at half opacity";
    EXPECT_EQ(h->ui().find("1080p \xc2\xb7 30 \xc2\xb7 Studio").colour >> 24, 128u);
    hover(meeting.rect);
    EXPECT_TRUE(tooltip("Connect a phone to use scenes."));
    click(meeting.rect);
    // The chip still answers to hovering, but a click on it must not apply anything.
    EXPECT_FALSE(app->strip_state.applied.slot);
    const auto& empty = h->ui().find("Save current settings as a scene", Role::button);
    EXPECT_FALSE(empty.enabled);
    hover(empty.rect);
    EXPECT_TRUE(tooltip("Connect a phone to save a scene."));
    click(empty.rect);
    EXPECT_FALSE(slots()[3]);

    // A State whose camera is not listed (no Capabilities yet) is no phone
    // either.
    session = SessionInfo{};
    // The state names a camera, but the capabilities are empty, so looking it up finds nothing and
    // the chips stay inert.
    session->state = fake_phone::default_state();
    frames(2);
    EXPECT_FALSE(chip("Scene Meeting").enabled);
}

TEST_F(ScenesChips, SavingIntoTheEmptySlotStartsItsRename) {
    make();
    connect_phone();
    frames(2);
    click(h->ui().find("Save current settings as a scene").rect);
    ASSERT_TRUE(slots()[3]);
    // The default name uses the slot's number counted from 1, so index 3 becomes "Scene 4".
    EXPECT_EQ(slots()[3]->name, "Scene 4");
    EXPECT_EQ(slots()[3]->width, 1280u);
    // The scene keeps the camera's position rather than its id, which lets fit_scene find a
    // matching camera on another phone.
    EXPECT_EQ(slots()[3]->position, "back");
    EXPECT_TRUE(settings_text().find("\"Scene 4\"") != std::string::npos);
    ASSERT_TRUE(app->strip_state.rename);
    EXPECT_EQ(app->strip_state.rename->slot, 3u);
    frames(2);
    EXPECT_TRUE(h->ui().has("Scene name"));
    // Enter with nothing typed accepts the default name and ends the rename.
    h->ui().press(ImGuiKey_Enter);
    frames(3);
    EXPECT_FALSE(app->strip_state.rename);
    EXPECT_EQ(slots()[3]->name, "Scene 4");
    // Saved and applied with the baseline at once: not modified until the
    // phone changes.
    EXPECT_TRUE(h->ui().has("Scene Scene 4 applied", Role::radio));
    // The baseline was taken when the scene was saved, so one changed value is enough for the
    // modified mark, with no waiting time to get past.
    session->state->zoom = 2.0;
    frames(1);
    EXPECT_TRUE(h->ui().has("Scene Scene 4 modified", Role::radio));
}

TEST_F(ScenesChips, RenameTrimsOnEnterKeepsOnEscapeAndCommitsOnClickElsewhere) {
    make();
    connect_phone();
    frames(2);
    // Opens the rename through the chip's context menu. The label must be the chip's current one,
    // which is why later calls use the new name.
    const auto rename_slot = [&](const std::string& chip_label) {
        const ImRect r = chip(chip_label).rect;
        h->ui().right_click(r.GetCenter().x, r.GetCenter().y);
        frames(3);
        click(h->ui().find("Rename", Role::button).rect);
        frames(2);
    };
    rename_slot("Scene Meeting");
    ASSERT_TRUE(app->strip_state.rename);
    // The typed text replaces the old name instead of being added to it, and the spaces at both
    // ends are dropped.
    type_and("  Talk  ", ImGuiKey_Enter);
    EXPECT_FALSE(app->strip_state.rename);
    EXPECT_EQ(slots()[0]->name, "Talk");

    rename_slot("Scene Talk");
    type_and("   ", ImGuiKey_Enter);
    EXPECT_EQ(slots()[0]->name, "Talk") << "a blank name changes nothing";

    const std::string before = settings_text();
    // Taken after settings_text has flushed: a save still waiting would otherwise change the time
    // later and look like a write made by Escape.
    const auto written = fs::last_write_time(folders.settings_file());
    rename_slot("Scene Talk");
    type_and("Other", ImGuiKey_Escape);
    EXPECT_FALSE(app->strip_state.rename);
    EXPECT_EQ(slots()[0]->name, "Talk");
    EXPECT_EQ(settings_text(), before);
    // Equal text would not show a rewrite with the same content; the file's time does.
    EXPECT_EQ(fs::last_write_time(folders.settings_file()), written) << "Escape writes nothing";

    rename_slot("Scene Streaming");
    h->ui().type("Live");
    frames(2);
    // A small spot in the corner, outside the field. No key is pressed, so losing the focus is
    // what commits the name.
    click(ImRect(2, 2, 6, 6));  // somewhere else
    frames(2);
    EXPECT_FALSE(app->strip_state.rename);
    EXPECT_EQ(slots()[1]->name, "Live");
}

TEST_F(ScenesChips, ALongNameIsCutOnACharacterBoundaryAndTheFileReadsBack) {
    // 254 letters and a three-byte euro sign: the field's 255 bytes end
    // inside the sign.
    const std::string name = std::string(254, 'a') + "\xE2\x82\xAC";
    Settings s = folders.settings();
    // The name is 254 + 3 = 257 bytes long. It is put into the settings before the start, since
    // the field itself would not take it whole.
    s.scenes[0]->name = name;
    make(s);
    connect_phone();
    frames(2);
    const ImRect r = chip("Scene " + name).rect;
    h->ui().right_click(r.GetCenter().x, r.GetCenter().y);
    frames(3);
    click(h->ui().find("Rename", Role::button).rect);
    frames(2);
    ASSERT_TRUE(app->strip_state.rename);
    // Nothing is typed: opening the field and accepting it is enough to shorten the name. 255
    // bytes would keep the first byte of the sign, which is not valid UTF-8 by itself, so the cut
    // goes back to 254.
    h->ui().press(ImGuiKey_Enter);
    frames(3);
    EXPECT_FALSE(app->strip_state.rename);
    EXPECT_EQ(slots()[0]->name, std::string(254, 'a')) << "the whole sign goes, not half of it";
    const Settings loaded = testing::settings_on_disk(app->engine);
    EXPECT_EQ(loaded.scenes[0]->name, std::string(254, 'a'));
    auto bad = folders.settings_file();
    bad += ".bad";
    // Checked after the settings were loaded from disk, since it is reading the file that could
    // leave a .bad copy beside it.
    EXPECT_FALSE(fs::exists(bad));
}

TEST_F(ScenesChips, ApplyMarksTheChipAndModifiedComesOnlyAfterTheBaseline) {
    make();
    connect_phone();
    // An effects change that has not reached the engine yet. If it outlived the click it could
    // later replace the scene's studio look with fade.
    app->pending_effects = Effects{Look::fade};
    frames(2);
    click(chip("Scene Meeting").rect);
    EXPECT_EQ(app->strip_state.applied.slot, std::optional<size_t>(0));
    EXPECT_FALSE(app->pending_effects) << "a held-back effects change is dropped";
    EXPECT_EQ(engine::status(app->engine).settings.effects.look, Look::studio);
    frames(1);
    EXPECT_TRUE(chip("Scene Meeting applied").checked);

    // Changes before the baseline do not count.
    const auto applied_at = *app->strip_state.applied.applied_at;
    // Changed before the baseline is taken, so it becomes part of the baseline. This leaves time
    // for the phone to carry out the scene's own changes without the chip being marked as
    // modified.
    session->state->width = 1920;
    // At exactly 1500 ms there is no baseline yet; it comes with the first frame later than that,
    // here at 1501 ms.
    h->now = applied_at + 1500ms;
    frame();
    EXPECT_FALSE(app->strip_state.applied.baseline);
    h->now = applied_at + 1501ms;
    frame();
    ASSERT_TRUE(app->strip_state.applied.baseline);
    // One more frame, so that the label is read from a frame drawn with the baseline already in
    // place.
    frame();
    EXPECT_TRUE(h->ui().has("Scene Meeting applied", Role::radio));
    // The summary compares bitrates in steps of 100,000, so this small drift does not count as a
    // change.
    session->state->bitrate += 50'000;  // same step of 100000
    frame();
    EXPECT_TRUE(h->ui().has("Scene Meeting applied", Role::radio));
    session->state->mirror = true;
    frame();
    EXPECT_TRUE(h->ui().has("Scene Meeting modified", Role::radio));
    EXPECT_TRUE(h->ui().has("Modified"));

    // Without a phone the mark stays but the modified mark goes.
    session.reset();
    frame();
    // The phone's state was last seen as modified, but with no session there is nothing to compare
    // with the baseline, so the plain applied label returns.
    EXPECT_TRUE(h->ui().has("Scene Meeting applied", Role::radio));
}

TEST_F(ScenesChips, DeletingTheAppliedSlotDropsTheMarkAndScenesSurviveAnOlderSettingsApply) {
    make();
    connect_phone();
    frames(2);
    click(chip("Scene Streaming").rect);
    // The mark refers to a slot by its index, so the deletions below must clear it only when that
    // very slot goes.
    ASSERT_EQ(app->strip_state.applied.slot, std::optional<size_t>(1));
    // Delete another slot: the mark stays.
    const ImRect low = chip("Scene Low light").rect;
    h->ui().right_click(low.GetCenter().x, low.GetCenter().y);
    frames(3);
    click(h->ui().find("Delete", Role::button).rect);
    EXPECT_FALSE(slots()[2]);
    EXPECT_EQ(app->strip_state.applied.slot, std::optional<size_t>(1));
    frames(2);
    // The chip has to be looked up by its applied label now; the plain "Scene Streaming" was its
    // label before the click.
    const ImRect streaming = chip("Scene Streaming applied").rect;
    h->ui().right_click(streaming.GetCenter().x, streaming.GetCenter().y);
    frames(3);
    click(h->ui().find("Delete", Role::button).rect);
    EXPECT_FALSE(slots()[1]);
    EXPECT_FALSE(app->strip_state.applied.slot);

    // A save made in a frame, then the Settings window's Apply.
    frames(2);
    // Slots 1 and 2 are both empty at this point; the save takes the first of them and names it
    // "Scene 2".
    click(h->ui().find("Save current settings as a scene").rect);
    ASSERT_TRUE(slots()[1]);
    // Applying the settings must not bring back scenes from before: the new scene in slot 1 has to
    // stay and slot 2 has to remain deleted.
    app->apply_pending_settings();
    const auto after = slots();
    ASSERT_TRUE(after[1]);
    EXPECT_EQ(after[1]->name, "Scene 2");
    EXPECT_FALSE(after[2]);
}

TEST_F(ScenesChips, AFailedSaveIsToldInTheNoticeLine) {
    make();
    connect_phone();
    frames(2);
    // The settings folder's place is taken by a file: every save fails.
    const fs::path folder = folders.settings_file().parent_path();
    // Done only after make(), so the program starts with a working folder and just the later save
    // fails. The folder has to go first, because a file cannot be created under the name of an
    // existing folder.
    fs::remove_all(folder);
    std::ofstream(folder) << "in the way";
    click(h->ui().find("Save current settings as a scene").rect);
    // The file is written on the saver's thread; its failure comes back
    // to the notice line in a later frame.
    const auto until = std::chrono::steady_clock::now() + 30s;
    // The notice is set while a frame runs, so waiting alone would not bring it; frames are drawn
    // until it shows, with a short sleep that gives the saver's thread time. The deadline keeps a
    // missing notice from hanging the test.
    while (!notice() && std::chrono::steady_clock::now() < until) {
        frames(1);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(notice());
    EXPECT_TRUE(notice()->error);
    EXPECT_TRUE(notice()->text.starts_with("Couldn't save the scene: ")) << notice()->text;
    // The scene stays in memory even though it could not be written to disk.
    EXPECT_TRUE(slots()[3]) << "kept for this run";
}

}  // namespace
}  // namespace vantorel
