// Small text helpers shared by the modules.
#pragma once

#include <optional>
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

// The UTF-8 sequence at in[i]: its length, with its code point in `code`;
// 0 when the bytes there are not valid UTF-8 (overlong forms and
// surrogates included).
size_t decode_utf8(std::string_view in, size_t i, char32_t& code);
// Outside text (names from the network, from files, from other programs)
// as valid UTF-8: every byte that does not start a valid sequence becomes
// U+FFFD. Valid text comes back unchanged.
std::string valid_utf8(std::string_view in);

// The longest start of the text at most max_bytes long that ends on a
// character boundary, so a cut never splits a multi-byte character. Bytes
// that are not valid UTF-8 count as characters of one byte.
std::string_view cut_utf8(std::string_view in, size_t max_bytes);

// Unicode White_Space (blank, tab, line breaks, U+0085, U+00A0, U+2000 to
// U+200A, U+3000, ...).
bool is_unicode_space(char32_t c);
// The text without Unicode white space at either end; nothing when it is
// not valid UTF-8.
std::optional<std::string_view> trim_unicode(std::string_view in);

}  // namespace vantorel::text
