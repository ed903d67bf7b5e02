/*
 * Turns window requests into commands posted to the viewport, counting each show, hide and toggle
 * before posting it.
 */
#include "apps/window/kit/window_control.hpp"

namespace vantorel::window {

void toggle_main_window(const MainWindowControl& control) {
    control.changes->fetch_add(1);
    // The visible flag is left alone here, as the direction is settled only when the command runs.
    control.viewport->post(WindowCommand::toggle);
}

void hide_main_window(const MainWindowControl& control) {
    control.changes->fetch_add(1);
    control.viewport->post(WindowCommand::hide);
    control.visible->store(false);
}

void show_main_window(const MainWindowControl& control) {
    control.changes->fetch_add(1);
    control.viewport->post(WindowCommand::show);
    control.visible->store(true);
    control.viewport->request_frame();
}

void quit_program(const MainWindowControl& control) { control.viewport->post(WindowCommand::quit); }

}  // namespace vantorel::window
