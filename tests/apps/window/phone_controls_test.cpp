// The side panel and the lens row against the phone simulator through a
// real engine, in the isolated child: each control's Configure arrives at
// the phone exactly, drags send once on release, the keyboard steps the
// zoom, the virtual-camera button, and the Effects tab's saves.
#include "apps/window/app/app.hpp"
#include "apps/window/controls/model.hpp"
#include "apps/window/theme/focus.hpp"
#include "receiver/media/effects.hpp"
#include "receiver/phone/messages.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/ui/app_harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using theme::Role;
using Clock = std::chrono::steady_clock;

class PhoneControls : public ::testing::Test {
protected:
    // A real engine connected to the simulator; true once its State is in.
    bool connect(fake_phone::PhoneOptions options) {
        auto started = fake_phone::Phone::start(std::move(options));
        if (!started) {
            ADD_FAILURE() << started.error().message();
            return false;
        }
        phone = std::move(*started);
        Settings s = folders.settings();
        s.onboarded = true;
        if (!save_settings(s)) return false;
        testing::AppHarnessOptions o;
        o.real_engine = true;
        o.real_clock = true;
        h = std::make_unique<testing::AppHarness>(o);
        stop = std::make_unique<testing::StopAtEnd>(h->app().engine);
        engine::connect(h->app().engine, ConnectTarget::at(phone->address()));
        return until([&](const EngineStatus& st) { return st.session && st.session->state && st.session->capabilities.cameras.size() == 3; });
    }
    // Frames until the condition holds on the frame's status (60 s at most).
    bool until(const std::function<bool(const EngineStatus&)>& condition) {
        const auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            h->frame();
            if (condition(engine::status(h->app().engine))) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::vector<std::string> configures() {
        std::vector<std::string> out;
        for (const auto& f : phone->received(MessageType::configure)) out.emplace_back(f.text());
        return out;
    }
    // Frames until the phone has `n` Configures.
    bool configures_reach(size_t n) {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            h->frame();
            if (configures().size() >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // A click and the frames that take it.
    void click(std::string_view label, std::optional<Role> role = std::nullopt) {
        // The page takes its height from the last frame's content: a few
        // frames settle the layout before the target is looked up.
        h->frames(3);
        const ImRect r = h->ui().find(label, role).rect;
        h->ui().click(r.GetCenter());
        h->settle();
    }
    void settle_a_while() {
        const auto end = Clock::now() + 300ms;
        while (Clock::now() < end) {
            h->frame();
            std::this_thread::sleep_for(5ms);
        }
        (void)engine::flush_settings(h->app().engine);
    }

    testing::EngineFolders folders;
    std::unique_ptr<fake_phone::Phone> phone;
    std::unique_ptr<testing::AppHarness> h;
    std::unique_ptr<testing::StopAtEnd> stop;
};

Configure size(uint32_t w, uint32_t hgt, std::optional<uint32_t> fps) {
    Configure c;
    c.width = w;
    c.height = hgt;
    c.fps = fps;
    return c;
}

TEST_F(PhoneControls, EachControlSendsExactlyItsConfigure) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    fake_phone::PhoneOptions o;  // 1280x720 at 30, H.264, 6 Mbps, back-wide, no video
    o.follow_configure = false;  // the State never moves: nothing may show the asked value
    folders.install_camera();    // no banner: the lens row has its width
    ASSERT_TRUE(connect(o));

    struct Case {
        ControlsTab tab;
        const char* label;
        std::optional<Role> role;
        std::optional<Configure> want;  // none: nothing sent
        const char* then = nullptr;     // a second click (an entry of a list)
    };
    Configure fps60, hevc, stabilization, front, mirror, torch;
    fps60.fps = 60;
    hevc.codec = "hevc";
    stabilization.stabilization = true;
    front.camera = "front";
    mirror.mirror = true;
    torch.torch = true;
    const Case cases[] = {
        {ControlsTab::Video, "Balanced, 1080p · 60", Role::radio, size(1920, 1080, 60)},
        {ControlsTab::Video, "Fast, 1080p · 30", Role::radio, size(1920, 1080, 30)},
        {ControlsTab::Video, "60", Role::radio, fps60},
        {ControlsTab::Video, "30", Role::radio, std::nullopt},
        {ControlsTab::Video, "HEVC", Role::radio, hevc},
        {ControlsTab::Video, "H.264", Role::radio, std::nullopt},
        {ControlsTab::Video, "Resolution: 1280 × 720 (720p)", Role::button, size(640, 480, 30), "640 × 480 (VGA)"},
        {ControlsTab::Video, "Resolution: 1280 × 720 (720p)", Role::button, std::nullopt, "1280 × 720 (720p)"},
        {ControlsTab::Picture, "Stabilization", Role::checkbox, stabilization},
        {ControlsTab::Picture, "Front Camera", Role::radio, front},
        {ControlsTab::Picture, "Back Camera", Role::radio, std::nullopt},
        {ControlsTab::Picture, "Mirror", Role::checkbox, mirror},
        {ControlsTab::Picture, "Light", Role::checkbox, torch},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        h->app().controls_tab = c.tab;
        click(c.label, c.role);
        if (c.then) click(c.then, Role::radio);
        if (c.want) {
            ASSERT_TRUE(configures_reach(sent + 1));
            ++sent;
            EXPECT_EQ(configures().back(), messages::write_configure(*c.want)) << ::testing::PrintToString(configures());
        } else {
            settle_a_while();
        }
        EXPECT_EQ(configures().size(), sent) << "one Configure per change, none for the current value";
    }
    // The phone followed none of them: every control still shows its State.
    h->app().controls_tab = ControlsTab::Video;
    h->frames(2);
    EXPECT_TRUE(h->ui().find("H.264", Role::radio).checked);
    EXPECT_TRUE(h->ui().find("30", Role::radio).checked);
    EXPECT_TRUE(h->ui().has("Resolution: 1280 × 720 (720p)", Role::button));
    EXPECT_FALSE(h->ui().find("Mirror", Role::checkbox).checked);
    EXPECT_TRUE(h->ui().find("Back Camera", Role::radio).checked);

    h->app().controls_tab = ControlsTab::Picture;
    click("Refresh picture", Role::button);
    ASSERT_TRUE(phone->wait_for_count(MessageType::request_keyframe, 1, 20s));
    settle_a_while();
    EXPECT_EQ(phone->received(MessageType::request_keyframe).size(), 1u);
    EXPECT_EQ(configures().size(), sent);
}

TEST_F(PhoneControls, BitrateDragSendsOnceOnRelease) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    fake_phone::PhoneOptions o;
    ASSERT_TRUE(connect(o));
    // As click() does: the page's height settles before the target is found.
    h->frames(3);
    const ImRect slider = h->ui().find("Bitrate", Role::slider).rect;
    h->ui().press_at(slider.Min.x + 30, slider.GetCenter().y);
    h->frame();
    for (int i = 1; i <= 10; ++i) {
        h->ui().move(slider.Min.x + 30 + 15.0f * static_cast<float>(i), slider.GetCenter().y);
        h->frame();
        std::this_thread::sleep_for(10ms);
    }
    h->frame();
    ASSERT_TRUE(h->app().bitrate_drag);
    const double dragged = *h->app().bitrate_drag;
    EXPECT_TRUE(h->ui().has(fmt::format("{:.0f} Mbps", dragged))) << "the dragged value shows";
    settle_a_while();
    EXPECT_TRUE(configures().empty()) << "nothing is sent during a drag";
    h->ui().release();
    h->settle();
    ASSERT_TRUE(configures_reach(1));
    settle_a_while();
    ASSERT_EQ(configures().size(), 1u);
    Configure want;
    want.bitrate = controls::mbps_to_bps(dragged);
    EXPECT_EQ(configures()[0], messages::write_configure(want));
    EXPECT_FALSE(h->app().bitrate_drag);
}

TEST_F(PhoneControls, KeyboardStepsTheZoomWithExactDecimals) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    fake_phone::PhoneOptions o;
    o.state.zoom = 2.1;
    ASSERT_TRUE(connect(o));
    h->app().controls_tab = ControlsTab::Picture;
    h->frame();
    const ImRect zoom = h->ui().find("Zoom", Role::slider).rect;
    bool focused = false;
    for (int i = 0; i < 40 && !focused; ++i) {
        h->ui().press(ImGuiKey_Tab);
        h->settle();
        const auto r = theme::focused_rect();
        focused = r && r->Min.x == zoom.Min.x && r->Min.y == zoom.Min.y;
    }
    ASSERT_TRUE(focused) << "Tab never reached the Zoom slider";
    h->ui().press(ImGuiKey_RightArrow);
    h->settle();
    ASSERT_TRUE(configures_reach(1));
    ASSERT_TRUE(until([](const EngineStatus& s) { return s.session->state->zoom == 2.2; }));
    h->ui().press(ImGuiKey_RightArrow);
    h->settle();
    ASSERT_TRUE(configures_reach(2));
    EXPECT_EQ(configures()[0], R"({"zoom":2.2})");
    EXPECT_EQ(configures()[1], R"({"zoom":2.3})");
    const auto r = theme::focused_rect();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Min.y, zoom.Min.y) << "the focus stays on the slider";
}

// Another session in the middle of a drag: the old dragged number is not
// shown as the new phone's, and nothing is sent to it.
TEST_F(PhoneControls, ADragDoesNotOutliveItsSession) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    fake_phone::PhoneOptions o;
    ASSERT_TRUE(connect(o));
    // As click() does: the page's height settles before the target is found.
    h->frames(3);
    const ImRect slider = h->ui().find("Bitrate", Role::slider).rect;
    h->ui().press_at(slider.Max.x - 20, slider.GetCenter().y);
    h->frames(3);
    ASSERT_TRUE(h->app().bitrate_drag);
    const uint64_t first = engine::status(h->app().engine).session->serial;
    phone->disconnect();
    ASSERT_TRUE(until([&](const EngineStatus& s) { return s.session && s.session->serial != first && s.session->state; }));
    h->frames(2);
    EXPECT_TRUE(h->ui().has("6 Mbps")) << "the new phone's own bitrate";
    h->ui().release();
    h->settle();
    settle_a_while();
    EXPECT_TRUE(configures().empty());
}

TEST_F(PhoneControls, VirtualCameraStopAndStart) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    folders.install_camera();
    ASSERT_TRUE(connect(testing::small_phone(true)));
    ASSERT_TRUE(until([&](const EngineStatus& s) {
        return s.camera.variant == CameraStatus::Ready && s.session->frames_decoded > 0 && h->app().preview_texture;
    }));
    click("Stop virtual camera", Role::button);
    ASSERT_TRUE(until([](const EngineStatus& s) { return s.camera.variant == CameraStatus::Stopped; }));
    h->frames(2);
    EXPECT_TRUE(h->ui().has("PREVIEW ONLY", Role::badge));
    click("Start virtual camera", Role::button);
    ASSERT_TRUE(until([](const EngineStatus& s) { return s.camera.variant == CameraStatus::Ready; }));
    h->frames(2);
    EXPECT_TRUE(h->ui().has("LIVE", Role::badge));
}

TEST_F(PhoneControls, WithoutTheCameraInstalledStartShowsWhy) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    ASSERT_TRUE(connect(testing::small_phone(true)));
    ASSERT_TRUE(until([](const EngineStatus& s) { return s.camera.variant == CameraStatus::Failed; }));
    const std::string why = engine::status(h->app().engine).camera.text;
    click("Start virtual camera", Role::button);
    ASSERT_TRUE(until([](const EngineStatus& s) { return s.camera.variant == CameraStatus::Failed; }));
    h->frames(2);
    EXPECT_TRUE(h->ui().has("Other apps can't see your phone yet"));
    EXPECT_TRUE(h->ui().has(engine::status(h->app().engine).camera.text));
    EXPECT_EQ(engine::status(h->app().engine).camera.text, why);
}

TEST_F(PhoneControls, BrightnessDragAppliesEveryStepAndSavesOnce) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    ASSERT_TRUE(connect(testing::small_phone(true)));
    ASSERT_TRUE(until([&](const EngineStatus& s) { return s.session->frames_decoded > 5 && h->app().preview_texture; }));
    h->app().controls_tab = ControlsTab::Effects;
    h->frames(2);
    testing::SettingsWrites writes(folders.settings_file());
    const ImRect slider = h->ui().find("Brightness", Role::slider).rect;
    const float mid = slider.GetCenter().x;
    const float step = (slider.GetWidth() - 18) / 200;  // one unit of -100..100
    h->ui().press_at(mid, slider.GetCenter().y);
    h->frame();
    for (int i = 1; i <= 35; i += 5) {
        h->ui().move(mid + step * static_cast<float>(i), slider.GetCenter().y);
        h->frame();
        ASSERT_TRUE(h->app().pending_effects);
        EXPECT_GT(engine::status(h->app().engine).settings.effects.brightness, 0.0f) << "applied at once";
    }
    h->ui().move(mid + step * 35 + 0.2f, slider.GetCenter().y);
    h->frame();
    settle_a_while();
    EXPECT_EQ(writes.count(), 0) << "nothing saved during the drag";
    EXPECT_EQ(load_settings().effects.brightness, 0.0f);
    h->ui().release();
    h->settle();
    settle_a_while();
    EXPECT_EQ(writes.count(), 1);
    EXPECT_FLOAT_EQ(load_settings().effects.brightness, 0.35f);
    EXPECT_TRUE(h->ui().has("35"));
    EXPECT_FALSE(h->app().pending_effects);

    // A look click applies and saves at once, with the adjustments kept.
    click("Warm", Role::radio);
    settle_a_while();
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(load_settings().effects.look, Look::warm);
    EXPECT_FLOAT_EQ(load_settings().effects.brightness, 0.35f);
    click("Warm", Role::radio);
    settle_a_while();
    EXPECT_EQ(writes.count(), 2) << "the selected look again does nothing";
}

// About five seconds of a 30 fps stream give a history of a few samples
// near 30 fps; the first frame without the session empties it.
TEST_F(PhoneControls, HealthHistoryOfAStreamAndItsEnd) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    // 30 fps at a size a loaded machine decodes in time under the sanitizers.
    fake_phone::PhoneOptions o = testing::small_phone(true);
    o.state.fps = 30;
    ASSERT_TRUE(connect(o));
    ASSERT_TRUE(until([](const EngineStatus& s) { return s.session->frames_decoded > 0; }));
    // Samples taken while waiting for the first frame do not count: the
    // stream's five seconds give one about every second.
    const size_t before = h->app().health.samples.size();
    const auto start = Clock::now();
    while (Clock::now() - start < 5s) {
        h->frame();
        std::this_thread::sleep_for(10ms);
    }
    // Samples are a whole second apart or more: at most one at the start
    // and one after each of the five seconds.
    const auto& samples = h->app().health.samples;
    ASSERT_GE(samples.size(), before) << "the history was started again during the stream";
    EXPECT_GE(samples.size() - before, 3u);
    EXPECT_LE(samples.size() - before, 6u);
    for (size_t i = std::max<size_t>(before, 1); i < samples.size(); ++i) {
        EXPECT_GE(samples[i].taken_at - samples[i - 1].taken_at, 1s) << i;
    }
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(samples.back().fps, 30.0, 6.0);
    phone->disconnect();
    const auto deadline = Clock::now() + 30s;
    bool gone = false;
    while (!gone && Clock::now() < deadline) {
        gone = !engine::status(h->app().engine).session;
        if (!gone) std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(gone);
    h->frame();
    EXPECT_TRUE(h->app().health.samples.empty()) << "gone, or another session with a history of its own";
}

// The seven look thumbnails are the newest thumbnail through each look's
// tables; black and white is grey.
TEST_F(PhoneControls, LookThumbnailsFollowTheirLooks) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    ASSERT_TRUE(connect(testing::small_phone(true)));
    std::shared_ptr<const VideoFrame> thumb;
    ASSERT_TRUE(until([&](const EngineStatus&) {
        thumb = video::latest_thumbnail(*h->app().engine.frames);
        return thumb && h->app().last_thumbnail_seq == thumb->number;
    }));
    for (size_t i = 0; i < kLookTiles.size(); ++i) {
        SCOPED_TRACE(kLookTiles[i].id);
        const auto* texture = h->textures.named(std::string("look-") + kLookTiles[i].id);
        ASSERT_NE(texture, nullptr);
        std::vector<uint8_t> bytes(thumb->data.begin(), thumb->data.end());
        Effects e;
        e.look = kLookTiles[i].look;
        effects::apply_tables(effects::build_tables(e), bytes);
        const auto w = static_cast<uint32_t>(thumb->width), hgt = static_cast<uint32_t>(thumb->height);
        EXPECT_EQ(texture->rgba, effects::yuy2_to_rgba(bytes, w, hgt));
        if (kLookTiles[i].look == Look::black_white) {
            int worst = 0;
            for (size_t p = 0; p + 3 < texture->rgba.size(); p += 4) {
                worst = std::max({worst, std::abs(texture->rgba[p] - texture->rgba[p + 1]),
                                  std::abs(texture->rgba[p + 1] - texture->rgba[p + 2])});
            }
            EXPECT_LE(worst, 2) << "grey";
        }
    }
}

}  // namespace
}  // namespace vantorel
