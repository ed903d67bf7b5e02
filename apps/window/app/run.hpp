// The main window and its frame loop, as start-up calls them.
#pragma once

#include "apps/window/kit/window_control.hpp"
#include "core/result.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vantorel::shell {

struct StartOptions {
    std::vector<std::string> args;  // the command line after the program's name
};

// Opens the main window and runs the frame loop on this thread until the
// program ends. `on_window` gets the window's control as soon as the window
// exists, for other threads to bring it forward or end the program through.
// Returns an error when the window or its renderer could not start.
Status run_window(const StartOptions& options, std::function<void(const MainWindowControl&)> on_window);

}  // namespace vantorel::shell
