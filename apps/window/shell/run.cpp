// A bare main window until the frame loop with the application object takes
// this place: it opens the window the way the program will (size, limits,
// title, X11 class) and runs bring-forward requests on the main thread.
#include "apps/window/shell/run.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vantorel::shell {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 600;
constexpr const char* kTitle = "Vantorel";
constexpr const char* kAppId = "com.vantorel.app";

std::string glfw_error() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description != nullptr ? description : "unknown GLFW error";
}

struct GlfwSession {
    ~GlfwSession() { glfwTerminate(); }
};

struct WindowClose {
    void operator()(GLFWwindow* w) const noexcept { glfwDestroyWindow(w); }
};

// Commands from other threads, run by the main loop: GLFW's window calls
// belong to the main thread alone.
struct CommandQueue {
    std::mutex mutex;
    int pending_forward = 0;
    bool open = true;
};

}  // namespace

Status run_window(const StartOptions&, std::function<void(std::function<void()>)> set_bring_forward) {
    if (glfwInit() != GLFW_TRUE) return Error(glfw_error()).context("could not open the window");
    GlfwSession session;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, kAppId);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kAppId);
    std::unique_ptr<GLFWwindow, WindowClose> window(glfwCreateWindow(kWidth, kHeight, kTitle, nullptr, nullptr));
    if (!window) return Error(glfw_error()).context("could not open the window");
    glfwSetWindowSizeLimits(window.get(), kMinWidth, kMinHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);

    // Shared with the callable handed out: a request that comes while the
    // window is going is dropped, not run on a closed window.
    auto queue = std::make_shared<CommandQueue>();
    if (set_bring_forward) {
        set_bring_forward([queue] {
            std::lock_guard lock(queue->mutex);
            if (!queue->open) return;
            ++queue->pending_forward;
            glfwPostEmptyEvent();
        });
    }

    while (!glfwWindowShouldClose(window.get())) {
        glfwWaitEvents();
        int forward = 0;
        {
            std::lock_guard lock(queue->mutex);
            forward = std::exchange(queue->pending_forward, 0);
        }
        if (forward > 0) {
            glfwShowWindow(window.get());
            glfwRestoreWindow(window.get());
            glfwFocusWindow(window.get());
        }
    }
    {
        std::lock_guard lock(queue->mutex);
        queue->open = false;
    }
    return {};
}

}  // namespace vantorel::shell
