// Frames of the application object without a display: what it uploads,
// when it hides the window, when it saves, against an engine without
// threads (and one against the phone simulator).
#include "apps/window/app/app.hpp"
#include "apps/window/theme/focus.hpp"
#include "receiver/media/effects.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/ui/app_harness.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::EngineFolders;
using testing::FakeTextures;
using testing::FakeViewport;

// One application object, frames run by hand.
class AppFrames : public ::testing::Test {
protected:
    // Saves `settings` first so the application object loads the same.
    void make(Settings settings, std::vector<std::string> args = {"vantorel_app"}, bool tray = false) {
        // A fatal assertion leaves just this function, not the test that called it.
        ASSERT_TRUE(save_settings(settings));
        // The old application object is destroyed before the next is built. Tests call `make` in
        // loops, and without this two of them would exist at once.
        h.reset();
        testing::AppHarnessOptions o;
        o.args = std::move(args);
        o.tray = tray;
        h = std::make_unique<testing::AppHarness>(std::move(o));
        // Points into the harness, so it is valid until the next `make` or until the harness is
        // replaced.
        app = &h->app();
        viewport = h->viewport;
    }
    void frame() { h->frame(); }
    // Changes the raw key state, which ImGui notices in the next frame. A press therefore takes a
    // frame with the key down and another with it up.
    void key(ImGuiKey k, bool down) { h->io().KeysDown[testing::key_index(k)] = down; }

    // Counts hide commands in the viewport's record, so a second, repeated hide shows up as 2
    // where a visibility flag would look the same.
    int hides() {
        int n = 0;
        for (auto c : viewport->commands()) n += c == WindowCommand::hide;
        return n;
    }

    // Declared before the harness so that it is destroyed after it: members go in reverse order,
    // and the application's folders outlast the application.
    EngineFolders folders;
    std::unique_ptr<testing::AppHarness> h;
    ReceiverApp* app = nullptr;
    std::shared_ptr<FakeViewport> viewport;
};

// RGBA takes 4 bytes a pixel, so 640x360 is 921600 bytes; `missing` 1 gives 921599, a picture too
// short for its stated size. All bytes hold `value`, so one byte is enough to tell which picture
// was uploaded.
VideoFrame rgba_frame(uint64_t w, uint64_t h, uint8_t value, size_t missing = 0) {
    return VideoFrame{std::vector<uint8_t>(w * h * 4 - missing, value), w, h, 0};
}

TEST_F(AppFrames, PreviewUploadsOncePerNewFrameAndMakesTheTextureAgainForANewSize) {
    make(folders.settings());
    frame();
    EXPECT_EQ(h->textures.named("video"), nullptr) << "no phone, no preview texture";

    video::store_preview(*app->engine.frames, rgba_frame(640, 360, 10));
    frame();
    frame();
    // The same record is read through the rest of the test, so its counters add up over all later
    // frames.
    const auto* video = h->textures.named("video");
    ASSERT_NE(video, nullptr);
    // The first upload comes with the creation and isn't counted as an update.
    EXPECT_EQ(video->creates, 1);
    EXPECT_EQ(video->updates, 0) << "the same frame seen twice is uploaded once";

    video::store_preview(*app->engine.frames, rgba_frame(640, 360, 20));
    frame();
    EXPECT_EQ(video->updates, 1);
    EXPECT_EQ(video->rgba[0], 20);

    // A picture too short for its size is skipped; the next one is shown.
    video::store_preview(*app->engine.frames, rgba_frame(640, 360, 30, 1));
    frame();
    EXPECT_EQ(video->updates, 1);
    EXPECT_EQ(video->rgba[0], 20);

    video::store_preview(*app->engine.frames, rgba_frame(640, 480, 40));
    frame();
    EXPECT_EQ(video->creates, 2) << "a new size makes the texture's storage again";
    EXPECT_EQ(video->height, 480u);
    EXPECT_EQ(app->preview_height, 480u);
}

// The limit passed is 16384. Extra bytes are accepted (7 too many) and one byte too few is
// refused. A zero side is refused although its 0 bytes are enough, and a side of 16384 fits while
// 16385 doesn't.
TEST(TextureFit, RefusesShortPicturesAndSidesPastTheLimit) {
    struct Case {
        uint32_t w, h;
        size_t bytes;
        bool fits;
    } cases[] = {
        {640, 360, 640 * 360 * 4, true},      {640, 360, 640 * 360 * 4 - 1, false},
        {640, 360, 640 * 360 * 4 + 7, true},  {0, 360, 0, false},
        {640, 0, 0, false},                   {16385, 1, 16385 * 4, false},
        {16384, 1, 16384 * 4, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fits_texture(c.w, c.h, c.bytes, 16384), c.fits) << c.w << "x" << c.h << " " << c.bytes;
    }
}

// The look thumbnails as an independent computation: each whole group
// Y0 U Y1 V through the look's tables, then the engine's RGBA conversion.
std::vector<uint8_t> expected_tile(const std::vector<uint8_t>& yuy2, Effects effects, uint32_t w, uint32_t h) {
    const EffectTables t = effects::build_tables(effects);
    std::vector<uint8_t> b = yuy2;
    // Writing the test as i + 4 <= size avoids unsigned wraparound on an empty buffer and leaves
    // an incomplete last group alone. Both brightness bytes of a group share one table; U and V
    // have their own.
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        b[i] = t.y[b[i]];
        b[i + 1] = t.u[b[i + 1]];
        b[i + 2] = t.y[b[i + 2]];
        b[i + 3] = t.v[b[i + 3]];
    }
    return effects::yuy2_to_rgba(b, w, h);
}

TEST_F(AppFrames, LookThumbnailsFollowTheThumbnailAndTheCurrentAdjustments) {
    make(folders.settings());
    // A fixed seed gives the same bytes in each run, so a mismatch can be repeated. Random values
    // cover many table entries, which a flat picture would not.
    std::mt19937 random(7);
    // YUY2 takes 2 bytes a pixel, so this is 28800 bytes.
    std::vector<uint8_t> yuy2(160 * 90 * 2);
    for (auto& b : yuy2) b = static_cast<uint8_t>(random());

    // One byte short: not used.
    video::store_thumbnail(*app->engine.frames, VideoFrame{{yuy2.begin(), yuy2.end() - 1}, 160, 90, 0});
    frame();
    EXPECT_EQ(h->textures.named("look-none"), nullptr);
    // The sequence number stays unset too, so a refused thumbnail isn't recorded as shown.
    EXPECT_FALSE(app->last_thumbnail_seq);

    video::store_thumbnail(*app->engine.frames, VideoFrame{yuy2, 160, 90, 0});
    Effects adjusted;
    adjusted.look = Look::cool;
    adjusted.brightness = 0.3f;
    adjusted.contrast = -0.2f;
    // With the button held and the effects deferred, these values are not saved yet. The
    // thumbnails must follow them anyway, so that they change while the slider moves.
    app->pending_effects = adjusted;  // a slider being dragged
    app->defer_pending_effects = true;
    h->io().MouseDown[0] = true;
    frame();
    for (const auto& tile : kLookTiles) {
        const auto* texture = h->textures.named(std::string("look-") + tile.id);
        ASSERT_NE(texture, nullptr) << tile.id;
        // A tile replaces the look and keeps the dragged brightness and contrast, so it shows what
        // choosing that look would give.
        Effects e = adjusted;
        e.look = tile.look;
        EXPECT_EQ(texture->rgba, expected_tile(yuy2, e, 160, 90)) << tile.id;
    }
    ASSERT_TRUE(app->thumbnail_effects);
    EXPECT_EQ(app->thumbnail_effects->look, Look::cool) << "recorded with the current look";
    // One upload in total, whether it came as a creation or an update.
    EXPECT_EQ(h->textures.named("look-warm")->creates + h->textures.named("look-warm")->updates, 1);

    // Unchanged thumbnail and effects: nothing recomputed.
    frame();
    EXPECT_EQ(h->textures.named("look-warm")->updates, 0);
}

TEST_F(AppFrames, CloseHidesToTheTrayOnlyWithATrayAndCloseToTray) {
    struct Case {
        bool tray, close_to_tray, hides;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    // Both conditions are needed to hide: the two rows with one of them missing leave the close
    // request standing. A new application is made for each row, so commands from an earlier one
    // aren't counted.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tray " << c.tray << " close_to_tray " << c.close_to_tray);
        Settings s = folders.settings();
        s.close_to_tray = c.close_to_tray;
        make(s, {"vantorel_app"}, c.tray);
        viewport->ask_close();
        frame();
        EXPECT_EQ(hides(), c.hides ? 1 : 0);
        // Hiding must also withdraw the request, or the window would hide and the program would
        // end all the same.
        EXPECT_EQ(viewport->close_requested(), !c.hides) << "a close left alone ends the program";
        EXPECT_EQ(app->main_window.visible->load(), !c.hides);
    }
}

TEST_F(AppFrames, StartMinimizedHidesOnceInTheTenthFrameAndOnlyWithATray) {
    struct Case {
        std::vector<std::string> args;
        bool tray;
        // Number of the frame, counted from 1, after which the hide is expected.
        int hides_at;  // 0: never
    } cases[] = {
        {{"vantorel_app", "--minimized"}, true, 10},
        {{"vantorel_app", "--minimized"}, false, 0},
        {{"vantorel_app", "--Minimized", "--minimized=1"}, true, 0},
        {{"/opt/--minimized"}, true, 0},
    };
    // The argument must match exactly: another case, an added value or a program path ending in
    // the same text doesn't count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        make(folders.settings(), c.args, c.tray);
        // Running 30 frames checks both sides: no hide in frames 1 to 9, one from frame 10 on, and
        // no second one later.
        for (int n = 1; n <= 30; ++n) {
            frame();
            EXPECT_EQ(hides(), c.hides_at && n >= c.hides_at ? 1 : 0) << "after update " << n;
        }
    }
}

TEST_F(AppFrames, AShowOrHideBeforeTheTenthFrameCancelsStartingMinimized) {
    make(folders.settings(), {"vantorel_app", "--minimized"}, true);
    frame();
    frame();
    window::show_main_window(app->main_window);  // a second start brought it forward
    // Makes 22 frames in total, well past the tenth, where the hide would have come.
    for (int n = 0; n < 20; ++n) frame();
    EXPECT_EQ(hides(), 0);
    EXPECT_TRUE(app->main_window.visible->load());
}

// A save raises this number by one, so comparing it before and after tells how many saves
// happened, which the file on disk can't show.
uint64_t settings_version(const Engine& engine) {
    return engine.state->with([](EngineState& s) { return s.settings_version; });
}

TEST_F(AppFrames, PendingEffectsWaitForTheButtonAndAreSavedOnce) {
    Settings s = folders.settings();
    s.onboarded = true;  // no guide: a click would dismiss it and save
    make(s);
    Effects dragged;
    dragged.brightness = 0.5f;
    ImGuiIO& io = h->io();
    const uint64_t before = settings_version(app->engine);
    for (int n = 0; n < 3; ++n) {
        app->pending_effects = dragged;
        // Set again before each frame, because it holds for one frame: the last part of this test
        // leaves it unset and the effects are applied at once.
        app->defer_pending_effects = true;  // the Effects tab is shown
        io.MouseDown[0] = true;
        frame();
        EXPECT_TRUE(app->pending_effects) << "held while the button is down";
    }
    EXPECT_EQ(settings_version(app->engine), before);
    io.MouseDown[0] = false;
    app->defer_pending_effects = true;
    // The release is seen in this frame, and the effects are applied and saved within it.
    frame();
    EXPECT_FALSE(app->pending_effects);
    EXPECT_EQ(settings_version(app->engine), before + 1);
    // 0.5 and -0.25 have exact binary forms, so comparing floats for equality after the trip
    // through the file is sound here.
    EXPECT_EQ(testing::settings_on_disk(app->engine).effects.brightness, 0.5f);
    frame();
    EXPECT_EQ(settings_version(app->engine), before + 1) << "saved once";

    // While the tab is not shown, pending effects go at once, button or not.
    dragged.brightness = -0.25f;
    app->pending_effects = dragged;
    io.MouseDown[0] = true;
    frame();
    EXPECT_FALSE(app->pending_effects);
    EXPECT_EQ(testing::settings_on_disk(app->engine).effects.brightness, -0.25f);
}

TEST_F(AppFrames, ApplyingSettingsAsksForAPhoneOnlyWithAutomaticConnection) {
    make(folders.settings());
    app->pending_settings.auto_connect = false;
    app->pending_settings.close_to_tray = false;
    // Without automatic connection an Apply saves the settings but leaves no target.
    app->apply_pending_settings();
    auto status = engine::status(app->engine);
    EXPECT_EQ(status.target.variant, ConnectTarget::None);
    EXPECT_FALSE(testing::settings_on_disk(app->engine).close_to_tray);
    app->pending_settings.auto_connect = true;
    app->apply_pending_settings();
    status = engine::status(app->engine);
    EXPECT_EQ(status.target.variant, ConnectTarget::Auto);
    EXPECT_TRUE(testing::settings_on_disk(app->engine).auto_connect);

    // A target the user chose stays through an Apply with automatic
    // connection on.
    const auto address = net::SocketAddress::parse("127.0.0.1:4747");
    ASSERT_TRUE(address);
    // Covers both kinds of chosen target, by name and by address. Automatic connection is still on
    // from the step above, so an Apply that reset the target would turn it into Auto.
    for (const ConnectTarget& chosen : {ConnectTarget::named("Desk"), ConnectTarget::at(*address)}) {
        engine::connect(app->engine, chosen);
        // Flipped each time so that every Apply has a real change to save.
        app->pending_settings.close_to_tray = !app->pending_settings.close_to_tray;
        app->apply_pending_settings();
        EXPECT_EQ(engine::status(app->engine).target, chosen);
    }
}

TEST_F(AppFrames, DismissingTheGuideSavesOnboardedOnlyTheFirstTime) {
    Settings s = folders.settings();
    s.onboarded = false;
    make(s);
    ASSERT_TRUE(app->guide_open);
    frame();
    frame();
    key(ImGuiKey_Escape, true);
    frame();
    // The release needs a frame of its own. ImGui reports a press when a key goes from up to down,
    // so the second Escape below would otherwise look like the first still being held.
    key(ImGuiKey_Escape, false);
    frame();
    EXPECT_FALSE(app->guide_open);
    EXPECT_TRUE(testing::settings_on_disk(app->engine).onboarded);
    const uint64_t after_first = settings_version(app->engine);

    // Opened again from the top bar and dismissed: nothing more is saved.
    app->guide_open = true;
    // A page other than the first, so that the check for page 0 below proves dismissing resets it.
    app->guide_page = 5;
    frame();
    frame();
    key(ImGuiKey_Escape, true);
    frame();
    key(ImGuiKey_Escape, false);
    frame();
    EXPECT_FALSE(app->guide_open);
    EXPECT_EQ(app->guide_page, 0u);
    EXPECT_EQ(settings_version(app->engine), after_first);
}

TEST_F(AppFrames, TabShowsTheFocusRingAndAPointerPressHidesIt) {
    Settings s = folders.settings();
    s.onboarded = true;
    make(s);
    ImGuiIO& io = h->io();
    // One full key press: a frame with the key down, then a frame with it up. Shift is held during
    // the first frame only.
    const auto press = [&](ImGuiKey k, bool shift = false) {
        io.KeyShift = shift;
        key(k, true);
        frame();
        key(k, false);
        io.KeyShift = false;
        frame();
    };
    frame();
    EXPECT_FALSE(app->focus_ring);
    press(ImGuiKey_Tab);
    EXPECT_TRUE(app->focus_ring);
    frame();
    EXPECT_TRUE(app->focus_ring) << "the ring stays until a pointer press";
    // Button 1, the right one: hiding the ring isn't tied to the main button.
    io.MouseDown[1] = true;
    frame();
    io.MouseDown[1] = false;
    frame();
    EXPECT_FALSE(app->focus_ring);
    press(ImGuiKey_Tab, true);
    EXPECT_TRUE(app->focus_ring) << "Shift+Tab shows it too";
    // Tab and a press in one frame: hidden.
    key(ImGuiKey_Tab, true);
    io.MouseDown[0] = true;
    frame();
    // The pointer wins over Tab within a frame, so the order in which the two are handled matters.
    EXPECT_FALSE(app->focus_ring);
}

// Against the phone simulator through a real engine: every new preview
// frame is uploaded once, into one texture.
// A snapshot writer that takes `wait` before its file is complete.
StripState::SnapshotJob slow_snapshot(std::filesystem::path path, std::chrono::milliseconds wait) {
    // Path and delay are captured by value because the thread can outlive the test that started
    // it.
    std::packaged_task<Result<std::filesystem::path>()> task([path, wait]() -> Result<std::filesystem::path> {
        std::this_thread::sleep_for(wait);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the future becomes ready.
        std::ofstream(path) << "jpeg";
        return path;
    });
    // The future has to be taken before the task is moved into the thread; afterwards `task` has
    // no shared state. The thread in the job must be joined or detached before it is destroyed, or
    // std::terminate is called.
    auto result = task.get_future();
    return StripState::SnapshotJob{std::thread(std::move(task)), std::move(result)};
}

// The end of the program completes a snapshot still being written, but
// waits no longer than its limit.
TEST_F(AppFrames, ShutdownWaitsForTheSnapshotWriterWithinItsLimit) {
    make(folders.settings());
    frame();
    const auto path = folders.captures() / "Snapshot 1.jpg";
    // The writer needs 300 ms and the limit is 10 s, so shutdown has to wait for it to finish.
    app->strip_state.snapshot_job = slow_snapshot(path, 300ms);
    app->shutdown(10s);
    EXPECT_TRUE(std::filesystem::exists(path)) << "the program would have ended before the snapshot was written";

    make(folders.settings());
    frame();
    app->strip_state.snapshot_job = slow_snapshot(folders.captures() / "Snapshot 2.jpg", 3s);
    const auto started = Clock::now();
    app->shutdown(200ms);
    // The writer takes 3 s and the limit is 200 ms. A bound of 2 s lies between them, so joining
    // the thread would fail while a slow machine still passes.
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_FALSE(app->strip_state.snapshot_job) << "the late writer is left to the end of the process";
}

TEST_F(AppFrames, LivePreviewFromThePhoneIsUploadedOncePerFrame) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    auto phone = fake_phone::Phone::start(testing::small_phone(true));
    ASSERT_TRUE(phone) << phone.error().message();
    ASSERT_TRUE(save_settings(folders.settings()));
    // Built by hand because `make` sets up an engine without threads. The real clock goes with the
    // real engine, whose frames arrive in real time.
    testing::AppHarnessOptions o;
    o.real_engine = true;
    o.real_clock = true;
    h = std::make_unique<testing::AppHarness>(o);
    app = &h->app();
    // Declared after the phone, so it is destroyed first and the engine is dealt with while the
    // phone still exists.
    testing::StopAtEnd stop(app->engine);
    engine::connect(app->engine, ConnectTarget::at((*phone)->address()));

    // A set, because the loop runs faster than new frames may arrive and meets the same number
    // repeatedly.
    std::set<uint64_t> numbers;
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && numbers.size() < 40) {
        frame();
        if (app->last_preview_seq) numbers.insert(*app->last_preview_seq);
        std::this_thread::sleep_for(10ms);
    }
    const auto* video = h->textures.named("video");
    ASSERT_NE(video, nullptr);
    EXPECT_GE(numbers.size(), 40u);
    // The first upload is the creation and the rest are updates, so 40 numbers mean 1 + 39.
    // Preview frames replaced before the loop saw them are in neither count.
    EXPECT_EQ(static_cast<size_t>(video->creates + video->updates), numbers.size())
        << "one upload for each frame number seen";
    EXPECT_EQ(video->width, 640u);
    const auto status = engine::status(app->engine);
    ASSERT_TRUE(status.session);
    EXPECT_FALSE(app->health.samples.empty()) << "a second of streaming gives a health sample";
}

}  // namespace
}  // namespace vantorel
