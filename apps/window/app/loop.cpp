#include "apps/window/app/loop.hpp"

#include "apps/window/app/run.hpp"
#include "apps/window/kit/gl_textures.hpp"
#include "apps/window/kit/logo.hpp"
#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/palette.hpp"
#include "core/log.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace vantorel::shell {
namespace {

using Clock = std::chrono::steady_clock;

const log::ModuleLogger logger{"vantorel_app::window"};

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kMinWidth = 960, kMinHeight = 600;
// At least a frame every 33 ms; frames brought by input at most every 8 ms.
constexpr auto kFramePeriod = std::chrono::milliseconds(33);
constexpr auto kInputPeriod = std::chrono::milliseconds(8);
// How long the end of the program waits for a recording's file and a
// snapshot being written.
constexpr auto kFinishLimit = std::chrono::seconds(5);

// GLFW reports errors through a callback; the last one explains a failure.
std::mutex g_error_mutex;
std::string g_last_error;

void on_glfw_error(int, const char* description) {
    std::lock_guard lock(g_error_mutex);
    g_last_error = description ? description : "unknown error";
}

std::string last_glfw_error() {
    std::lock_guard lock(g_error_mutex);
    return g_last_error.empty() ? "unknown error" : g_last_error;
}

// Commands from any thread, carried out by the loop on the main thread.
class GlfwViewport final : public Viewport {
public:
    explicit GlfwViewport(GLFWwindow* window) : window_(window) {}

    void post(WindowCommand command) override {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // A handful is all a user can ask for between two frames; a flood
        // of tray clicks must not grow without end.
        if (commands_.size() < 64) commands_.push_back(command);
        glfwPostEmptyEvent();
    }
    void request_frame() override {
        frame_wanted_.store(true);
        std::lock_guard lock(mutex_);
        if (!closed_) glfwPostEmptyEvent();
    }
    bool close_requested() const override { return glfwWindowShouldClose(window_) != 0; }
    void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }

    std::deque<WindowCommand> take() {
        std::lock_guard lock(mutex_);
        std::deque<WindowCommand> out;
        out.swap(commands_);
        return out;
    }
    bool take_frame_wanted() { return frame_wanted_.exchange(false); }

    // The tray, the bring-forward listener and the signal thread hold this
    // viewport and may post at any time: once closed (waiting for a post
    // under way), their posts wake nothing, so GLFW can be torn down.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    GLFWwindow* window_;
    std::mutex mutex_;
    bool closed_ = false;
    std::deque<WindowCommand> commands_;
    std::atomic<bool> frame_wanted_{false};
};

struct GlfwSession {
    GlfwSession() : ok(glfwInit() == GLFW_TRUE) {}
    ~GlfwSession() {
        if (ok) glfwTerminate();
    }
    bool ok;
};

struct WindowOwner {
    GLFWwindow* window = nullptr;
    ~WindowOwner() {
        if (window) glfwDestroyWindow(window);
    }
};

struct ImGuiSession {
    ImGuiSession() { ImGui::CreateContext(); }
    ~ImGuiSession() {
        if (opengl) ImGui_ImplOpenGL3_Shutdown();
        if (glfw) ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    bool glfw = false;
    bool opengl = false;
};

void set_icon(GLFWwindow* window) {
    std::vector<uint8_t> pixels = logo::rgba();
    GLFWimage image{static_cast<int>(logo::kSize), static_cast<int>(logo::kSize), pixels.data()};
    glfwSetWindowIcon(window, 1, &image);
}

bool is_shown(GLFWwindow* window) {
    return glfwGetWindowAttrib(window, GLFW_VISIBLE) && !glfwGetWindowAttrib(window, GLFW_ICONIFIED);
}

// The one end of the program, whatever asked for it: closing the window,
// the tray's Quit and the stop signals (both a quit command). The window
// goes at once rather than standing frozen while the application finishes
// its work; then nothing may wake GLFW any more.
void end_program(GLFWwindow* window, GlfwViewport& viewport, ReceiverApp& app) {
    glfwHideWindow(window);
    app.shutdown(kFinishLimit);
    viewport.close();
}

// Returns false when the program is to end.
bool run_commands(GlfwViewport& viewport, GLFWwindow* window, const MainWindowControl& control) {
    for (WindowCommand command : viewport.take()) {
        if (command == WindowCommand::toggle) {
            // Decided now, from the window itself: a window shown by other
            // means (a second start) is hidden by the next toggle. A
            // minimized window counts as shown, as the tray's "Hide window"
            // says: the toggle hides it.
            const bool shown = glfwGetWindowAttrib(window, GLFW_VISIBLE) || glfwGetWindowAttrib(window, GLFW_ICONIFIED);
            command = shown ? WindowCommand::hide : WindowCommand::show;
            control.visible->store(command == WindowCommand::show);
        }
        switch (command) {
            case WindowCommand::show:
                glfwShowWindow(window);
                glfwRestoreWindow(window);
                glfwFocusWindow(window);
                break;
            case WindowCommand::hide: glfwHideWindow(window); break;
            case WindowCommand::quit: return false;
            case WindowCommand::toggle: break;
        }
    }
    return true;
}

}  // namespace

Status run_loop(const LoopOptions& options) {
    glfwSetErrorCallback(on_glfw_error);
    GlfwSession glfw;
    if (!glfw.ok) return Error(last_glfw_error()).context("could not open the window");

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "com.vantorel.app");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "com.vantorel.app");
    WindowOwner owner;
    owner.window = glfwCreateWindow(kWidth, kHeight, "Vantorel", nullptr, nullptr);
    if (!owner.window) return Error(last_glfw_error()).context("could not open the window");
    GLFWwindow* window = owner.window;
    glfwSetWindowSizeLimits(window, kMinWidth, kMinHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    set_icon(window);
    glfwMakeContextCurrent(window);
    // The loop paces itself; waiting for the display's refresh as well
    // would only add latency to the preview.
    glfwSwapInterval(0);

    ImGuiSession imgui;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the toolkit is kept between runs
    imgui.glfw = ImGui_ImplGlfw_InitForOpenGL(window, true);
    imgui.opengl = imgui.glfw && ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!imgui.opengl) return Error("OpenGL 3.3 is not available").context("could not start the renderer");

    GlTextures textures;
    auto viewport = std::make_shared<GlfwViewport>(window);
    AppContext context;
    context.textures = &textures;
    context.main_window.viewport = viewport;
    if (options.on_window) options.on_window(context.main_window);
    context.args = options.args;
    context.start_tray = options.start_tray;
    context.start_engine = options.start_engine;
    ReceiverApp app(std::move(context));
    if (options.on_start) options.on_start(app);

    auto last_frame = Clock::now() - kFramePeriod;
    bool running = true;
    while (running) {
        const bool shown = is_shown(window);
        const auto due = last_frame + kFramePeriod;
        const auto now = Clock::now();
        if (!shown) {
            // Nothing is drawn while hidden: sleep until a command or input.
            glfwWaitEvents();
        } else if (due <= now) {
            glfwPollEvents();
        } else {
            glfwWaitEventsTimeout(std::chrono::duration<double>(due - now).count());
        }
        if (!run_commands(*viewport, window, app.main_window)) break;
        // Nobody sees the preview while the window is hidden or iconified:
        // the engine stops making it (most of an idle program's work).
        app.engine.frames->preview_paused.store(!is_shown(window));
        if (!is_shown(window)) continue;
        // Input (or a request) brings a frame early, at most every 8 ms.
        viewport->take_frame_wanted();
        const auto earliest = last_frame + kInputPeriod;
        if (Clock::now() < earliest) {
            glfwWaitEventsTimeout(std::chrono::duration<double>(earliest - Clock::now()).count());
            if (!run_commands(*viewport, window, app.main_window)) break;
            if (!is_shown(window)) continue;
        }
        last_frame = Clock::now();

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        theme::focus_begin_frame(io);
        ImGui::NewFrame();
        if (options.content) {
            options.content();
        } else {
            app.update();
        }
        ImGui::Render();
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        const auto clear = theme::vec4(theme::SURFACE_PANEL);
        glClearColor(clear.x, clear.y, clear.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (options.after_frame && !options.after_frame(app, window)) running = false;
        glfwSwapBuffers(window);
        // A close the frame did not take back ends the program.
        if (glfwWindowShouldClose(window)) running = false;
    }
    end_program(window, *viewport, app);
    return {};
}

Status run_window(const StartOptions& options, std::function<void(const MainWindowControl&)> on_window) {
    LoopOptions loop;
    loop.args = options.args;
    loop.on_window = std::move(on_window);
    return run_loop(loop);
}

}  // namespace vantorel::shell
