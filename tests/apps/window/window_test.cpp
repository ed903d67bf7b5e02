// The real window under Xvfb with Mesa: what the panels look like on
// screen, at the first size and after a resize, and showing and hiding from
// another thread. Screenshots are kept as test artefacts.
#include "apps/window/app/loop.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/theme/widgets.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/ui/screenshot.hpp"
#include "tests/support/ui/window_options.hpp"
#include "tests/support/xvfb.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xlib.h>
#undef Status
// GLFW's native access, declared here: its own header also wants XRandR's.
extern "C" Display* glfwGetX11Display(void);
// With GLFW's own header left out, nothing checks these two declarations against the library, so
// their signatures and C linkage must be kept equal to GLFW's by hand.
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::Screenshot;

using Pixel = Screenshot::Pixel;
// expect_panels compares these for exact equality, with no tolerance, so a change of a panel's
// colour by a single step has to be made here too.
constexpr Pixel kBar{18, 18, 20}, kOutline{35, 35, 39}, kPanel{14, 14, 16}, kFramed{20, 20, 22};

// A window of the program on a private X server, with an engine without
// threads and no tray.
class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the server has to exist before its display name can be put into
        // DISPLAY, and DISPLAY has to be set before a test calls run_loop, because GLFW reads it
        // when it connects.
        xvfb = std::make_unique<testing::Xvfb>();
        display = std::make_unique<testing::ScopedEnv>("DISPLAY", xvfb->display());
        options = testing::window_options(folders);
        // Replaces the engine starter after window_options has filled the struct; set any earlier,
        // it would be overwritten by that assignment.
        options.start_engine = [](Settings settings) { return testing::idle_engine(settings); };
    }

    // Members are destroyed from the last to the first: the options go before the folders they
    // were built from, and the DISPLAY setting goes before the server it names.
    std::unique_ptr<testing::Xvfb> xvfb;
    std::unique_ptr<testing::ScopedEnv> display;
    testing::EngineFolders folders;
    shell::LoopOptions options;
};

// The colours the panels must show at a window size: bars with their
// outline, the side panel's margin and the central panel.
void expect_panels(const Screenshot& shot, const std::string& where) {
    // Probe points follow from the shot's own size, so one table serves both sizes. At 1280x800
    // the bottom bar is read at y 783 and its outline at 766 and 799; at 960x600 these are 583,
    // 566 and 599. The arithmetic is unsigned, so a shot must be at least 180 wide and 34 high or
    // the subtractions wrap.
    const uint32_t w = shot.width, h = shot.height;
    SCOPED_TRACE(where);
    const struct {
        const char* what;
        uint32_t x, y;
        Pixel want;
    } probes[] = {
        {"top bar", w / 4, 28, kBar},  // between the title and the connection pill
        {"top bar's outline, top", w / 2, 0, kOutline},
        {"top bar's outline, bottom", w / 2, 55, kOutline},
        {"bottom bar", w / 2, h - 17, kBar},
        {"bottom bar's outline, top", w / 2, h - 34, kOutline},
        {"bottom bar's outline, bottom", w / 2, h - 1, kOutline},
        {"central panel's margin", 8, h / 2, kPanel},
        {"side panel's margin", w - 8, h / 2, kPanel},
        {"side panel's frame", w - 180, h / 2, kFramed},
    };
    // EXPECT rather than ASSERT, so one wrong colour does not keep the remaining probes from being
    // reported.
    for (const auto& p : probes) {
        EXPECT_EQ(shot.at(p.x, p.y), p.want) << p.what << " at " << p.x << "," << p.y << " is "
                                              << testing::to_string(shot.at(p.x, p.y));
    }
}

TEST_F(ShellWindow, PanelsShowTheirColoursAtTheFirstSizeAndAfterAResize) {
    // The callback works as a small state machine that runs after each frame, and returning true
    // keeps the loop going. Frame 5 takes the first shot and asks for the resize, frame 9 or a
    // later one takes the second, and the frame after that ends the loop.
    int frames = 0;
    std::optional<Screenshot> first, resized;
    options.after_frame = [&](ReceiverApp&, GLFWwindow* window) {
        ++frames;
        if (frames == 5) {
            // The shot has to be read before the resize is requested, while the buffer still holds
            // a frame of the first size.
            first = testing::read_back_buffer();
            glfwSetWindowSize(window, 960, 600);
        }
        // Two cases in one: before the first shot, resized is empty and this returns true to go
        // on; once the second shot exists, it returns false and ends the loop.
        if (!first || resized) return !resized;
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        // The resize takes effect some time after the request, so the size is polled. Requiring
        // more than 8 frames also skips frames 6 to 8, which may be drawn around the change.
        if (w == 960 && h == 600 && frames > 8) resized = testing::read_back_buffer();
        // Gives up at frame 300 if the size never arrives; resized then stays empty and the ASSERT
        // after the loop reports it.
        return frames < 300;
    };
    ASSERT_TRUE(shell::run_loop(options));
    ASSERT_TRUE(first);
    // Saved before the checks on size and colour, so the picture is there to look at when one of
    // them fails.
    testing::save_artefact(*first, "window-empty-1280x800");
    EXPECT_EQ(first->width, 1280u);
    EXPECT_EQ(first->height, 800u);
    expect_panels(*first, "1280x800");
    ASSERT_TRUE(resized) << "the window never reached 960x600";
    testing::save_artefact(*resized, "window-empty-960x600");
    expect_panels(*resized, "960x600");
}

TEST_F(ShellWindow, AToggleFromAnotherThreadUnmapsAndMapsTheWindow) {
    // These three are shared between the loop's thread and the tray thread while both run, hence
    // atomic. The plain variables below are written by the tray thread alone and read after join,
    // which makes its writes visible.
    std::atomic<int> frames{0};
    std::atomic<bool> started{false}, showing{false};
    int frames_hidden_start = -1, frames_hidden_end = -1;
    // Starts as true, the failing value, so the check passes only if the thread really read false.
    bool flag_while_hidden = true;
    std::thread tray;
    options.on_start = [&](ReceiverApp& app) {
        // The thread gets its own copy of app.main_window, while the other captures refer to
        // locals of the test, which stay alive because the thread is joined before the test
        // returns.
        tray = std::thread([&, control = app.main_window] {
            while (!started.load()) std::this_thread::sleep_for(5ms);
            window::toggle_main_window(control);  // mapped: hides
            // The first pause lets the loop act on the hide and finish a frame already under way.
            // Only then is the count taken, and the second pause is the period in which it must
            // not move.
            std::this_thread::sleep_for(300ms);
            frames_hidden_start = frames.load();
            flag_while_hidden = control.visible->load();
            std::this_thread::sleep_for(300ms);
            frames_hidden_end = frames.load();
            // Set before the second toggle. Until then the callback ignores a visible window, so
            // the frames drawn before the hide cannot be mistaken for the window coming back.
            showing = true;
            window::toggle_main_window(control);  // unmapped: shows
        });
    };
    bool shown_again = false;
    options.after_frame = [&](ReceiverApp& app, GLFWwindow* window) {
        // The tray thread waits for this, so its first toggle meets a window that has already
        // drawn three frames.
        if (++frames == 3) started = true;
        if (showing.load() && glfwGetWindowAttrib(window, GLFW_VISIBLE) && app.main_window.visible->load()) {
            shown_again = true;
        }
        return !shown_again && frames.load() < 3000;
    };
    // The result is kept and asserted only after join: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the program.
    const Status ran = shell::run_loop(options);
    tray.join();
    ASSERT_TRUE(ran);
    EXPECT_FALSE(flag_while_hidden);
    EXPECT_EQ(frames_hidden_end, frames_hidden_start) << "no frame is drawn while hidden";
    EXPECT_TRUE(shown_again) << "the second toggle maps the window again";
}

// Minimized by the desktop, the window still counts as shown (the tray's
// item then reads "Hide window"): a toggle hides it rather than restoring
// it. Xvfb runs no window manager, so the test minimizes the window as one
// would: unmapped, with WM_STATE set to IconicState.
TEST_F(ShellWindow, AToggleHidesAMinimizedWindow) {
    std::atomic<int> frames{0};
    std::atomic<bool> toggled{false};
    // Optional, so that a flag that was never read can be told from one that was read as false.
    std::optional<bool> visible_after;
    std::thread ender;
    options.after_frame = [&](ReceiverApp& app, GLFWwindow* window) {
        if (++frames == 3) {
            Display* x = glfwGetX11Display();
            const ::Window w = glfwGetX11Window(window);
            // False asks the X server to create the atom if it does not exist yet, which matters
            // here because there is no window manager to have created it.
            const Atom wm_state = XInternAtom(x, "WM_STATE", False);
            // Xlib takes data of format 32 as an array of long, even where long has 64 bits, so a
            // 32-bit integer type would be wrong here.
            const long iconic[2] = {3 /* IconicState */, 0};
            XChangeProperty(x, w, wm_state, wm_state, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(iconic), 2);
            XUnmapWindow(x, w);
            // Waits until the server has carried out both requests, so the checks below see the
            // minimized state. False leaves the resulting events in the queue for GLFW instead of
            // discarding them.
            XSync(x, False);
            EXPECT_TRUE(glfwGetWindowAttrib(window, GLFW_ICONIFIED));
            EXPECT_TRUE(app.main_window.visible->load()) << "the tray would offer Hide window";
            window::toggle_main_window(app.main_window);
            // A hidden window draws no frames, so after_frame cannot be relied on to end the loop;
            // this thread does it by posting quit. It reads the flag first, so that shutting down
            // cannot influence the answer.
            ender = std::thread([&, control = app.main_window] {
                std::this_thread::sleep_for(600ms);
                visible_after = control.visible->load();
                control.viewport->post(WindowCommand::quit);
            });
            toggled = true;
        }
        return frames.load() < 3000;
    };
    const vantorel::Status ran = shell::run_loop(options);
    // If the loop ended before frame 3, no thread was started, and joining an empty std::thread
    // would throw.
    if (ender.joinable()) ender.join();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(toggled.load());
    ASSERT_TRUE(visible_after);
    EXPECT_FALSE(*visible_after) << "the toggle restored the minimized window instead of hiding it";
}

// Every widget of the theme in one window, kept as a picture a person can
// look at; the widgets' own tests check them piece by piece.
void gallery() {
    using namespace theme;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    // Colour and padding must be pushed before the window begins, since ImGui uses them at that
    // point. The guards unwind in reverse, so the window ends before the styles are popped, on the
    // early return too.
    ui::StyleColor fill(ImGuiCol_WindowBg, u32(SURFACE_PANEL));
    ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(24, 24));
    ui::Window window("##gallery", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    if (!window) return;
    const auto now = std::chrono::steady_clock::now();
    ImGui::Columns(3, "##columns", false);
    section_header("Text and rows");
    label(semibold("Semibold body text"));
    label(StyledText{"Heading", Family::semibold, 18.0f});
    label(StyledText{"Secondary — “quoted” … › · ×", Family::proportional, 14.0f, TEXT_SECONDARY});
    stat_row("Round trip", "12 ms", "Time for a message to the phone and back");
    label_with_value("Resolution", "1920 × 1080");
    status_line(GOOD, "Connected to Desk Phone");
    text_then_dot(WARN, "Connecting");
    divider();
    section_header("Buttons");
    (void)button("Start virtual camera");
    ImGui::SameLine();
    (void)icon_button(IconKind::Gear, "Settings");
    (void)chip_toggle(IconKind::Mirror, "Mirror", true, true);
    ImGui::SameLine();
    (void)chip_toggle(IconKind::Light, "Light", false, true);
    ImGui::SameLine();
    (void)chip_toggle(IconKind::MicOff, "Mic", false, false);

    ImGui::NextColumn();
    section_header("Values");
    // Static because gallery runs again for each frame and the slider's value has to last between
    // frames.
    static double zoom = 2.5;
    (void)value_slider(zoom, 1.0, 10.0, 0.1, "Zoom");
    slider_end_labels("1×", "10×");
    // Minimum and maximum are both 0, which puts a slider with a range of no width into the
    // picture.
    static double empty = 0;
    (void)value_slider(empty, 0, 0, 1, "Empty range");
    (void)toggle_switch(true, "Stabilization");
    ImGui::SameLine();
    (void)toggle_switch(false, "Torch");
    static const std::vector<std::string> tabs{"Video", "Picture", "Effects"};
    (void)segmented_control("tabs", tabs, 1, SURFACE_PANEL, false);
    static const std::vector<std::string> fps{"24", "30", "60"};
    (void)segmented_control("fps", fps, 2, SURFACE_WINDOW, true);
    section_header("Chart");
    std::vector<ChartSample> samples;
    // Sixty samples one second apart, from 59 seconds ago up to now, swinging between 24 and 32.
    // Sample 20, 39 seconds old, has no value and so puts a gap in the data.
    for (int i = 0; i < 60; ++i) {
        const double v = 28 + 4 * std::sin(i / 5.0);
        samples.push_back({now - std::chrono::seconds(59 - i), i == 20 ? std::nullopt : std::optional<double>(v)});
    }
    sparkline("Frame rate", "30 fps", samples, "fps", 0, now);
    sparkline("Round trip", std::nullopt, {}, "ms", 0, now);

    ImGui::NextColumn();
    section_header("Icons");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const IconKind kinds[] = {IconKind::Gear, IconKind::ChevronDown, IconKind::Mirror, IconKind::Light,
                              IconKind::Camera, IconKind::Play,        IconKind::Mic,    IconKind::MicOff,
                              IconKind::Plus};
    float x = at.x;
    for (IconKind k : kinds) {
        draw_icon(draw, ImVec2(x, at.y), 24, k, u32(TEXT));
        draw_icon(draw, ImVec2(x, at.y + 32), 18, k, u32(ACCENT));
        x += 32;
    }
    // Drawing through the draw list does not move ImGui's cursor, so the space is reserved by
    // hand: nine icons at 32 each make 288 across, and the lower row ends at 32 + 18 = 50, within
    // the 60.
    ImGui::Dummy(ImVec2(x - at.x, 60));
    section_header("Badges");
    const ImVec2 b = ImGui::GetCursorScreenPos();
    draw->AddRectFilled(b, ImVec2(b.x + 300, b.y + 120), IM_COL32(60, 90, 120, 255), 8);
    overlay_badge(draw, ImVec2(b.x + 8, b.y + 8), Align::start, Align::start, BAD, "LIVE", {Family::semibold, 12});
    // Aligned by its end, the badge is anchored at its lower right corner: 292 and 112 lie 8
    // inside the 300 by 120 box, mirroring the inset of the first badge.
    overlay_badge(draw, ImVec2(b.x + 292, b.y + 112), Align::end, Align::end, std::nullopt, "1280 × 720 · 30 fps",
                  {Family::proportional, 12});
    ImGui::Dummy(ImVec2(300, 120));
    ImGui::Columns(1);
}

TEST_F(ShellWindow, WidgetGalleryPicture) {
    options.content = gallery;
    int frames = 0;
    std::optional<Screenshot> shot;
    options.after_frame = [&](ReceiverApp&, GLFWwindow*) {
        // Past the switch's first frames, so it rests where it ends.
        if (++frames == 20) shot = testing::read_back_buffer();
        return frames < 20;
    };
    ASSERT_TRUE(shell::run_loop(options));
    ASSERT_TRUE(shot);
    const auto path = testing::save_artefact(*shot, "widget-gallery");
    std::printf("gallery: %s\n", path.c_str());
    // Something of the accent was drawn (the slider, the chip that is on).
    size_t accent = 0;
    // Counts exact matches only, so edge pixels blended with the background do not add to the
    // total.
    for (uint32_t y = 0; y < shot->height; ++y) {
        for (uint32_t x = 0; x < shot->width; ++x) accent += shot->at(x, y) == Pixel{255, 200, 0};
    }
    EXPECT_GT(accent, 500u);
}

}  // namespace
}  // namespace vantorel
