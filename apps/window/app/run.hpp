// The main window and its frame loop, as start-up calls them.
#pragma once

#include "core/result.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vantorel::shell {

struct StartOptions {
    std::vector<std::string> args;  // the command line after the program's name
};

// Opens the main window and runs the frame loop on this thread until the
// program ends. `forward` is set to a callable that any thread may call to
// bring the window forward. Returns an error when the window or its
// renderer could not start.
Status run_window(const StartOptions& options, std::function<void(std::function<void()>)> set_bring_forward);

}  // namespace vantorel::shell
