// Start-up of the windowed program, in this order: GStreamer's environment,
// logging, one instance per user, GStreamer, then the main window until it
// closes.
#pragma once

#include <string>
#include <vector>

namespace vantorel::main {

// The text a second start writes before it ends with exit code 0.
inline constexpr const char* kAlreadyRunning = "Vantorel is already running.\n";

// Runs the program and gives its exit code: 0 when the window closed
// normally or another instance was asked to come forward, 1 after an error
// (written to standard error as "Error: " and the context chain).
// `args` is the command line after the program's name.
int main(const std::vector<std::string>& args);

}  // namespace vantorel::main
