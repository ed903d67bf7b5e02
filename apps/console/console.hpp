// The console program's standard-input commands: read a line, act on the
// current phone session, print one reply line.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace vantorel {

class CurrentSession;

namespace console {

extern const std::string_view HELP;

// Handles one typed line and writes its reply (if any) to out. Gives false
// for the quit commands, which end the program.
bool handle_line(std::string_view line, CurrentSession& slot, std::ostream& out);

// The console thread's body: reads standard input line by line until it ends
// or cannot be read. On quit it ends the program (see quit).
void run(std::shared_ptr<CurrentSession> slot);

// The program's one way to end on request (the quit commands and the stop
// signals): what was printed and logged is flushed, then the process ends
// at once with code 0. Pipeline threads may still be running, so no
// destructors run.
[[noreturn]] void quit();

// Reads lines from in and handles them; gives false when a quit command came.
bool run_lines(std::istream& in, CurrentSession& slot, std::ostream& out);

}  // namespace console
}  // namespace vantorel
