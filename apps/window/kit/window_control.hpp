// Showing and hiding the main window, for the tray (any thread) and for the
// frame's own logic (closing to the tray, starting minimized). Every window
// call belongs to the main thread, so these only post commands; the visible
// flag tells the tray which way a toggle will go without asking the window.
#pragma once

#include "apps/window/kit/viewport.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vantorel {

struct MainWindowControl {
    std::shared_ptr<Viewport> viewport;
    // True while the window is meant to be on screen; starts true.
    std::shared_ptr<std::atomic<bool>> visible = std::make_shared<std::atomic<bool>>(true);
    // Counts every show, hide and toggle asked for, so the frame code knows
    // the user (or a second start) already decided where the window goes.
    std::shared_ptr<std::atomic<uint32_t>> changes = std::make_shared<std::atomic<uint32_t>>(0);
    // Set by the tray while no panel shows its icon (the watcher went away);
    // closing the window then ends the program rather than hiding it where
    // nothing could bring it back.
    std::shared_ptr<std::atomic<bool>> tray_gone = std::make_shared<std::atomic<bool>>(false);
};

namespace window {

// Hides the window when it is mapped, else shows it (decided on the main
// thread when the command runs, from the window's real state).
void toggle_main_window(const MainWindowControl& control);
// Hides the window; requests no frame.
void hide_main_window(const MainWindowControl& control);
// Shows, restores and focuses the window and asks for a frame.
void show_main_window(const MainWindowControl& control);
// Ends the program the one way it ends (the main loop's end): the tray's
// Quit and the stop signals ask for it from their threads.
void quit_program(const MainWindowControl& control);

}  // namespace window
}  // namespace vantorel
