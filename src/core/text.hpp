// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::text {

// Makes peer text safe for a log line, a terminal or the window: control
// characters (C0, DEL, C1) become visible escapes ("\n", "\u{1b}"); a
// backslash is doubled so an escape can't be forged. Invalid UTF-8 bytes
// become "\x{..}".
std::string escape_control(std::string_view in);

// Removes blanks, tabs, line breaks and other ASCII white space at both ends.
std::string_view trim(std::string_view in);

}  // namespace vantorel::text
