// Text forms used inside messages and log lines: quoted strings with
// visible escapes, and the found-value texts of read errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::json {

// "\"text\"" with \" \\ \t \r \n \0 escaped and other control characters as
// \u{hex}.
std::string debug_quote(std::string_view s);

// Found values in type and value errors: "integer `-1`",
// "floating point `1920.0`", "string \"abc\"".
std::string describe_integer(int64_t v);
std::string describe_unsigned(uint64_t v);
std::string describe_float(double v);
std::string describe_string(std::string_view s);

}  // namespace vantorel::json
