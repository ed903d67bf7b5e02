/*
 * Cleans, cuts and trims text. decode_utf8 is the shared decoder: the other UTF-8 functions step
 * forward by the length it returns and differ in how they treat a 0. escape_control and valid_utf8
 * replace one byte, cut_utf8 counts it as a character, and trim_unicode gives up. The cutting and
 * trimming functions return views into their input, which must outlive them.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vantorel::text {
namespace {

void append_hex_escape(std::string& out, const char* prefix, uint32_t code) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "\\%s{%x}", prefix, code);
    out += buf;
}

}  // namespace

std::string escape_control(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t code = 0;
        const size_t len = decode_utf8(in, i, code);
        if (len == 0) {
            // Without the cast a negative char would be widened with its sign, and 0xFF would
            // print as ffffffff.
            append_hex_escape(out, "x", static_cast<unsigned char>(in[i]));
            // Only one byte is skipped, so a good character after a bad byte survives: 0xC3
            // followed by "A" gives \x{c3}A.
            ++i;
            continue;
        }
        switch (code) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
                    append_hex_escape(out, "u", code);
                } else {
                    out.append(in.substr(i, len));
                }
        }
        i += len;
    }
    return out;
}

// The index must be below in.size(). On a 0 result `code` may hold a half-built value.
size_t decode_utf8(std::string_view in, size_t i, char32_t& code) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    size_t len = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        code = b0;
        return 1;
    }
    // The high bits of the first byte give the length, its low bits the start of the code point.
    // `min` is the smallest code point that needs this length.
    if ((b0 & 0xE0) == 0xC0) { len = 2; code = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; code = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; code = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > in.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(in[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        code = (code << 6) | (b & 0x3F);
    }
    // C0 80 would decode to 0, which is below its minimum of 0x80, so it is refused as overlong.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return len;
}

std::string valid_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t code = 0;
        const size_t len = decode_utf8(in, i, code);
        if (len == 0) {
            out += "\xef\xbf\xbd";  // U+FFFD
            ++i;
        } else {
            out.append(in.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string_view cut_utf8(std::string_view in, size_t max_bytes) {
    if (in.size() <= max_bytes) return in;
    size_t end = 0;
    for (size_t i = 0; i < in.size();) {
        char32_t code = 0;
        // An invalid byte has length 0; counting it as 1 keeps the loop moving.
        const size_t len = std::max<size_t>(decode_utf8(in, i, code), 1);
        // With "aé" and a limit of 2, "é" would end at byte 3, so the result is "a".
        if (i + len > max_bytes) break;
        i += len;
        end = i;
    }
    return in.substr(0, end);
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::optional<std::string_view> trim_unicode(std::string_view in) {
    // in.size() stands for "nothing but white space so far", as no character can start there.
    size_t first = in.size();
    size_t last = 0;  // one past the last character that is not white space
    for (size_t i = 0; i < in.size();) {
        char32_t code = 0;
        const size_t len = decode_utf8(in, i, code);
        // One bad byte anywhere, even in the middle, gives nullopt, while text of blanks alone
        // gives an empty view.
        if (len == 0) return std::nullopt;
        if (!is_unicode_space(code)) {
            if (first == in.size()) first = i;
            last = i + len;
        }
        i += len;
    }
    if (first == in.size()) return std::string_view();
    return in.substr(first, last - first);
}

std::string_view trim(std::string_view in) {
    // Only ASCII bytes match, so a multi-byte character is never cut apart; U+00A0 stays.
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!in.empty() && is_space(in.front())) in.remove_prefix(1);
    while (!in.empty() && is_space(in.back())) in.remove_suffix(1);
    return in;
}

}  // namespace vantorel::text
