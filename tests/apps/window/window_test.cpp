// The real window under Xvfb with Mesa: what the panels look like on
// screen, at the first size and after a resize, and showing and hiding from
// another thread. Screenshots are kept as test artefacts.
#include "apps/window/shell/loop.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/ui/screenshot.hpp"
#include "tests/support/xvfb.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::Screenshot;

using Pixel = Screenshot::Pixel;
constexpr Pixel kBar{18, 18, 20}, kOutline{35, 35, 39}, kPanel{14, 14, 16}, kFramed{20, 20, 22};

// A window of the program on a private X server, with an engine without
// threads and no tray.
class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb = std::make_unique<testing::Xvfb>();
        display = std::make_unique<testing::ScopedEnv>("DISPLAY", xvfb->display());
        Settings s = folders.settings();
        s.onboarded = true;  // no guide over the panels
        ASSERT_TRUE(save_settings(s));
        options.args = {"vantorel_app"};
        options.start_tray = [](const Engine&, const MainWindowControl&) -> Status { return Error("no tray here"); };
        options.start_engine = [](Settings settings) { return testing::idle_engine(settings); };
    }

    std::unique_ptr<testing::Xvfb> xvfb;
    std::unique_ptr<testing::ScopedEnv> display;
    testing::EngineFolders folders;
    shell::LoopOptions options;
};

// The colours the panels must show at a window size: bars with their
// outline, the side panel's margin and the central panel.
void expect_panels(const Screenshot& shot, const std::string& where) {
    const uint32_t w = shot.width, h = shot.height;
    SCOPED_TRACE(where);
    const struct {
        const char* what;
        uint32_t x, y;
        Pixel want;
    } probes[] = {
        {"top bar", w / 2, 28, kBar},
        {"top bar's outline, top", w / 2, 0, kOutline},
        {"top bar's outline, bottom", w / 2, 55, kOutline},
        {"bottom bar", w / 2, h - 17, kBar},
        {"bottom bar's outline, top", w / 2, h - 34, kOutline},
        {"bottom bar's outline, bottom", w / 2, h - 1, kOutline},
        {"central panel", (w - 360) / 2, h / 2, kPanel},
        {"side panel's margin", w - 8, h / 2, kPanel},
        {"side panel's frame", w - 180, h / 2, kFramed},
    };
    for (const auto& p : probes) {
        EXPECT_EQ(shot.at(p.x, p.y), p.want) << p.what << " at " << p.x << "," << p.y << " is "
                                              << testing::to_string(shot.at(p.x, p.y));
    }
}

TEST_F(ShellWindow, PanelsShowTheirColoursAtTheFirstSizeAndAfterAResize) {
    int frames = 0;
    std::optional<Screenshot> first, resized;
    options.after_frame = [&](ReceiverApp&, GLFWwindow* window) {
        ++frames;
        if (frames == 5) {
            first = testing::read_back_buffer();
            glfwSetWindowSize(window, 960, 600);
        }
        if (!first || resized) return !resized;
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        if (w == 960 && h == 600 && frames > 8) resized = testing::read_back_buffer();
        return frames < 300;
    };
    ASSERT_TRUE(shell::run_loop(options));
    ASSERT_TRUE(first);
    testing::save_artefact(*first, "window-empty-1280x800");
    EXPECT_EQ(first->width, 1280u);
    EXPECT_EQ(first->height, 800u);
    expect_panels(*first, "1280x800");
    ASSERT_TRUE(resized) << "the window never reached 960x600";
    testing::save_artefact(*resized, "window-empty-960x600");
    expect_panels(*resized, "960x600");
}

TEST_F(ShellWindow, AToggleFromAnotherThreadUnmapsAndMapsTheWindow) {
    std::atomic<int> frames{0};
    std::atomic<bool> started{false}, showing{false};
    int frames_hidden_start = -1, frames_hidden_end = -1;
    bool flag_while_hidden = true;
    std::thread tray;
    options.on_start = [&](ReceiverApp& app) {
        tray = std::thread([&, control = app.main_window] {
            while (!started.load()) std::this_thread::sleep_for(5ms);
            window::toggle_main_window(control);  // mapped: hides
            std::this_thread::sleep_for(300ms);
            frames_hidden_start = frames.load();
            flag_while_hidden = control.visible->load();
            std::this_thread::sleep_for(300ms);
            frames_hidden_end = frames.load();
            showing = true;
            window::toggle_main_window(control);  // unmapped: shows
        });
    };
    bool shown_again = false;
    options.after_frame = [&](ReceiverApp& app, GLFWwindow* window) {
        if (++frames == 3) started = true;
        if (showing.load() && glfwGetWindowAttrib(window, GLFW_VISIBLE) && app.main_window.visible->load()) {
            shown_again = true;
        }
        return !shown_again && frames.load() < 3000;
    };
    const Status ran = shell::run_loop(options);
    tray.join();
    ASSERT_TRUE(ran);
    EXPECT_FALSE(flag_while_hidden);
    EXPECT_EQ(frames_hidden_end, frames_hidden_start) << "no frame is drawn while hidden";
    EXPECT_TRUE(shown_again) << "the second toggle maps the window again";
}

}  // namespace
}  // namespace vantorel
