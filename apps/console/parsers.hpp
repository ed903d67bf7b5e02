// Text parsers shared by the console program's command line and its typed
// commands, with the messages users see.
#pragma once

#include "core/result.hpp"
#include "receiver/media/effects.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

// "1920x1080" (either x), "4k", "2160p", "1080p", "720p" (any case).
Result<std::pair<uint32_t, uint32_t>> parse_size(std::string_view text);
// "warm", "bw", "b&w", "off", ... (blanks around and case ignored).
Result<Look> parse_look(std::string_view text);
// Exactly "1", "on", "yes", "true" or "0", "off", "no", "false".
Result<bool> parse_on_off(std::string_view text);

namespace console_text {

// An unsigned decimal integer: optional "+", digits only. Messages:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
Result<uint32_t> parse_u32(std::string_view text);
Result<uint64_t> parse_u64(std::string_view text);
// A decimal floating-point number (optional sign, fraction, exponent, or the
// words inf, infinity, nan in any case), else "invalid float literal".
Result<double> parse_f64(std::string_view text);
// A double to an unsigned 64-bit integer: toward zero, negative and NaN to 0,
// too large to the largest value.
uint64_t saturate_u64(double value);

// Full Unicode lower-casing of UTF-8 text.
std::string to_lower(std::string_view text);
// Splits at Unicode white space, dropping empty words; nothing when the text
// is not valid UTF-8.
std::optional<std::vector<std::string>> split_words(std::string_view line);
bool valid_utf8(std::string_view text);

}  // namespace console_text
}  // namespace vantorel
