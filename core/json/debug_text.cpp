/*
 * Builds the printable texts that messages embed. debug_quote walks the bytes once and escapes
 * quotes, backslashes and control characters, and describe_string puts its result behind a type
 * word; the number variants wrap their text in backquotes, with format_double supplying the
 * floating-point form.
 */
#include "core/json/debug_text.hpp"

#include "core/json/number_format.hpp"

#include <cstdio>

namespace vantorel::json {

std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        // Unsigned, so UTF-8 bytes from 0x80 up can't turn negative and pass the `c < 0x20` test.
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(s[i + 1]) < 0xA0) {
                    // C1 control characters (U+0080..U+009F).
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
                    out += buf;
                    ++i;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += '"';
    return out;
}

std::string describe_integer(int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_unsigned(uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) { return "floating point `" + format_double(v, FloatStyle::found) + "`"; }
std::string describe_string(std::string_view s) { return "string " + debug_quote(s); }

}  // namespace vantorel::json
