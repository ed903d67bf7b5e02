// The GLFW window, its OpenGL renderer and the frame loop, with seams for
// tests that drive a real window: their own engine and tray, and a look at
// every drawn frame.
#pragma once

#include "apps/window/app/app.hpp"
#include "core/result.hpp"

#include <functional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace vantorel::shell {

struct LoopOptions {
    std::vector<std::string> args;
    TrayStarter start_tray;                        // empty: the real tray
    std::function<Engine(Settings)> start_engine;  // empty: engine::start
    // Called on the main thread once the window exists, before the
    // application object is made (which starts the engine).
    std::function<void(const MainWindowControl&)> on_window;
    // Called on the main thread once the application object exists.
    std::function<void(ReceiverApp&)> on_start;
    // When set, each frame draws this instead of the application's screens
    // (the theme's widget gallery).
    std::function<void()> content;
    // Called after each drawn frame, before the swap (the back buffer still
    // holds the frame); false ends the loop.
    std::function<bool(ReceiverApp&, GLFWwindow*)> after_frame;
};

// Runs the window until it closes for good, the program quits (the tray's
// Quit, a stop signal), or after_frame says stop; then ends the program the
// one way: the window hidden at once, the application's work finished
// (ReceiverApp::shutdown), and nothing posted to GLFW any more.
Status run_loop(const LoopOptions& options);

}  // namespace vantorel::shell
