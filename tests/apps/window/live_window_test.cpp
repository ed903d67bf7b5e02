// The live view in a real window under Xvfb, against the phone simulator
// through a real engine (in the isolated child): the phone's picture in the
// preview box, a change of picture size, and pictures of the main screens
// kept as test artefacts.
#include "apps/window/app/app.hpp"
#include "apps/window/app/loop.hpp"
#include "apps/window/live/preview_model.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/ui/screenshot.hpp"
#include "tests/support/ui/window_options.hpp"
#include "tests/support/xvfb.hpp"

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <map>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::Screenshot;
using Clock = std::chrono::steady_clock;

struct LiveRun {
    std::map<std::string, Screenshot> shots;
    bool picture = false;
    GLenum gl_error = GL_NO_ERROR;
};

// Runs the window with a real engine connected to `phone` until `step`
// says stop; `step` gets the frame's status and may take pictures.
template <class Step>
LiveRun run_live(const testing::EngineFolders& folders, fake_phone::Phone& phone, Step&& step) {
    testing::Xvfb xvfb;
    testing::ScopedEnv display("DISPLAY", xvfb.display());
    LiveRun run;
    shell::LoopOptions options = testing::window_options(folders);
    std::optional<Engine> engine;
    options.on_start = [&](ReceiverApp& app) {
        engine = app.engine;
        engine::connect(app.engine, ConnectTarget::at(phone.address()));
    };
    const auto deadline = Clock::now() + 80s;
    options.after_frame = [&](ReceiverApp& app, GLFWwindow*) {
        if (const GLenum e = glGetError(); e != GL_NO_ERROR && run.gl_error == GL_NO_ERROR) run.gl_error = e;
        const EngineStatus status = engine::status(app.engine);
        return Clock::now() < deadline && step(app, status, run);
    };
    EXPECT_TRUE(shell::run_loop(options));
    if (engine) {
        EXPECT_TRUE(engine::stop_for_tests(*engine, 60s));
    }
    return run;
}

bool streaming(const EngineStatus& s) { return s.session && s.session->frames_decoded > 20 && s.session->state; }

// The simulator's 4:3 test card in the 16:9 output (bars at the sides):
// its white bar near the left and its blue one near the right.
bool looks_like_the_test_card(const Screenshot& shot, const ImRect& box) {
    const auto px = [&](float fx, float fy) {
        return shot.at(static_cast<uint32_t>(box.Min.x + fx * box.GetWidth()),
                       static_cast<uint32_t>(box.Min.y + fy * box.GetHeight()));
    };
    const auto white = px(0.2f, 0.3f);
    const auto blue = px(0.8f, 0.3f);
    const auto bar = px(0.05f, 0.3f);
    EXPECT_TRUE(white.r > 150 && white.g > 150 && white.b > 150) << testing::to_string(white);
    EXPECT_TRUE(blue.b > 150 && blue.r < 100) << testing::to_string(blue);
    EXPECT_TRUE(bar.r < 30 && bar.g < 30 && bar.b < 30) << "the output's side bar: " << testing::to_string(bar);
    return white.r > 150 && white.g > 150 && white.b > 150 && blue.b > 150 && blue.r < 100;
}

TEST(LiveWindow, ThePreviewShowsThePhonesPictureAndEachTab) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    testing::EngineFolders folders;
    folders.install_camera();
    auto phone = fake_phone::Phone::start(testing::small_phone(true));
    ASSERT_TRUE(phone) << phone.error().message();
    int settled = 0;
    ImRect box;
    const LiveRun run = run_live(folders, **phone, [&](ReceiverApp& app, const EngineStatus& status, LiveRun& out) {
        if (!streaming(status) || status.camera.variant != CameraStatus::Ready || !app.preview_texture) return true;
        ++settled;
        // The box of a 16:9 output in the central area of a 1280x800 window.
        if (settled == 10) {
            out.shots["streaming"] = testing::read_back_buffer();
            // The central area's inner rectangle at 1280x800: 16 px margins
            // inside the space between the bars and the side panel.
            box = main::preview_layout(ImRect(16, 56 + 16, 1280 - 360 - 16, 800 - 34 - 16), status, app.preview_fit).box;
            app.controls_tab = ControlsTab::Picture;
        } else if (settled == 14) {
            out.shots["picture-tab"] = testing::read_back_buffer();
            app.controls_tab = ControlsTab::Effects;
        } else if (settled == 18) {
            out.shots["effects-tab"] = testing::read_back_buffer();
        }
        return settled < 18;
    });
    ASSERT_EQ(run.shots.size(), 3u) << "the phone never streamed with the camera ready";
    EXPECT_EQ(run.gl_error, static_cast<GLenum>(GL_NO_ERROR));
    for (const auto& [name, shot] : run.shots) testing::save_artefact(shot, "live-" + name);
    const Screenshot& shot = run.shots.at("streaming");
    EXPECT_TRUE(looks_like_the_test_card(shot, box));
}

TEST(LiveWindow, WithoutTheCameraInstalledTheBannerShows) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    testing::EngineFolders folders;
    auto phone = fake_phone::Phone::start(testing::small_phone(true));
    ASSERT_TRUE(phone) << phone.error().message();
    int settled = 0;
    const LiveRun run = run_live(folders, **phone, [&](ReceiverApp&, const EngineStatus& status, LiveRun& out) {
        if (!streaming(status) || status.camera.variant != CameraStatus::Failed) return true;
        if (++settled == 10) out.shots["camera-banner"] = testing::read_back_buffer();
        return settled < 10;
    });
    ASSERT_EQ(run.shots.size(), 1u);
    testing::save_artefact(run.shots.at("camera-banner"), "live-camera-banner");
    // The banner's fill stands above the preview, in the window's surface.
    EXPECT_EQ(run.shots.at("camera-banner").at(800, 56 + 16 + 118), (Screenshot::Pixel{20, 20, 22}));
}

// A new picture size re-creates the texture: 640x360 then a portrait
// 640x1136 (a new output height) draws without a GL error.
TEST(LiveWindow, ANewPictureSizeGivesNoGlError) {
    testing::EngineFolders folders;
    testing::Xvfb xvfb;
    testing::ScopedEnv display("DISPLAY", xvfb.display());
    shell::LoopOptions options = testing::window_options(folders);
    options.start_engine = [](Settings settings) { return testing::idle_engine(settings); };
    int frames = 0;
    GLenum error = GL_NO_ERROR;
    uint32_t heights_seen = 0;
    options.after_frame = [&](ReceiverApp& app, GLFWwindow*) {
        ++frames;
        if (frames == 2) video::store_preview(*app.engine.frames, VideoFrame{std::vector<uint8_t>(640 * 360 * 4, 90), 640, 360, 0});
        if (frames == 6) {
            video::store_preview(*app.engine.frames, VideoFrame{std::vector<uint8_t>(640 * 1136 * 4, 200), 640, 1136, 1});
        }
        if (app.preview_height == 360) heights_seen |= 1;
        if (app.preview_height == 1136) heights_seen |= 2;
        if (const GLenum e = glGetError(); e != GL_NO_ERROR && error == GL_NO_ERROR) error = e;
        return frames < 12;
    };
    ASSERT_TRUE(shell::run_loop(options));
    EXPECT_EQ(heights_seen, 3u);
    EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace vantorel
