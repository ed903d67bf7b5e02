// The console program's start-up: command line, early exits, GStreamer,
// output pipelines, idle picture, console thread, then the connect loop.
#pragma once

#include "core/result.hpp"

#include <string>
#include <vector>

namespace vantorel {

// The program's main routine. Gives the exit code of a run that ended
// through the command line (help, version, a bad argument), --list or
// --remove-camera; a fatal error comes back as the error. Otherwise it ends
// inside the connect loop (or the console's quit).
Result<int> main(const std::vector<std::string>& argv);

// Logs "no virtual microphone: {}" with the error and its causes.
void warn_no_microphone(const Error& error);

// The fatal-error report: "Error: " and the message, then the causes under
// "Caused by:" (numbered when there are several), with a final line end.
std::string fatal_report(const Error& error);

}  // namespace vantorel
