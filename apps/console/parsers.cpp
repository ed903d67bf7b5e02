/*
 * Converts typed text into numbers, sizes, looks and switches, and supplies the error messages
 * users read. The number parsers check the text by hand before calling from_chars, so what is
 * accepted does not depend on that function's own wider or narrower rules. parse_size builds on
 * the integer parser and the lower-casing helper. GLib does the UTF-8 work, and the helpers that
 * walk or change UTF-8 text validate it first. Nothing here keeps state between calls.
 */
#include "apps/console/parsers.hpp"

#include "core/text.hpp"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace vantorel {
namespace console_text {
namespace {

template <class T>
Result<T> parse_unsigned(std::string_view text) {
    if (text.empty()) return Error("cannot parse integer from empty string");
    // from_chars does not accept a plus sign, so one is removed here. `+5` gives 5, while `++5`
    // still has a sign left and fails the digit check.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return Error("invalid digit found in string");
    T value = 0;
    // Checking all characters before converting settles which error is reported: `99999999999x` is
    // an invalid digit, where from_chars would report the overflow first.
    for (char c : text) {
        if (c < '0' || c > '9') return Error("invalid digit found in string");
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For 32 bits, 4294967295 still fits and 4294967296 ends here.
    if (ec == std::errc::result_out_of_range) return Error("number too large to fit in target type");
    if (ec != std::errc{} || end != text.data() + text.size()) return Error("invalid digit found in string");
    return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
    }
    return true;
}

}  // namespace

Result<uint32_t> parse_u32(std::string_view text) { return parse_unsigned<uint32_t>(text); }
Result<uint64_t> parse_u64(std::string_view text) { return parse_unsigned<uint64_t>(text); }

// Takes the sign off, scans the rest by hand and converts it without the sign. For `-1.5e3` the
// body is "1.5e3", the scan counts two digits, skips the exponent and reaches the end; from_chars
// gives 1500 and the result is -1500.
Result<double> parse_f64(std::string_view text) {
    const Error invalid("invalid float literal");
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return invalid;
    // The words are matched whole, before the digit scan, which would reject them. Callers must
    // therefore be ready for infinity and NaN as successful results.
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Digits, an optional fraction and an optional exponent; nothing else.
    size_t i = 0;
    // Counts digits on both sides of the point together, so `.5` and `5.` pass while a lone `.` is
    // refused.
    size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return invalid;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const size_t exp_start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
        // An exponent mark needs at least one digit after it, so `1e` and `1e+` are errors.
        if (i == exp_start) return invalid;
    }
    if (i != body.size()) return invalid;
    double value = 0.0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as a decimal parser rounds.
        const auto e = body.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc{} || end != body.data() + body.size()) {
        return invalid;
    }
    return negative ? -value : value;
}

uint64_t saturate_u64(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    // The limit is 2 to the power 64. The largest uint64_t has no exact double, so the test is
    // made against the next value up; casting a double that large would be undefined behaviour.
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

bool valid_utf8(std::string_view text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

// g_utf8_strdown needs valid UTF-8, so other text comes back unchanged. The string GLib returns
// belongs to the caller and is freed once copied.
std::string to_lower(std::string_view text) {
    if (!valid_utf8(text)) return std::string(text);
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lower);
    g_free(lower);
    return out;
}

std::optional<std::vector<std::string>> split_words(std::string_view line) {
    // The GLib stepping calls below trust their input, and a broken sequence could carry the
    // pointer past the end.
    if (!valid_utf8(line)) return std::nullopt;
    std::vector<std::string> words;
    const char* p = line.data();
    const char* end = line.data() + line.size();
    std::string word;
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        const gunichar c = g_utf8_get_char(p);
        if (text::is_unicode_space(c)) {
            // A run of spaces leaves word empty and adds nothing: "  fps  60" gives "fps" and
            // "60". The clear after the move puts the string back into a known state.
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(p, next);
        }
        p = next;
    }
    // The last word has no space after it to trigger the push in the loop.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace console_text

Result<std::pair<uint32_t, uint32_t>> parse_size(std::string_view text) {
    const std::string lower = console_text::to_lower(text);
    if (lower == "4k" || lower == "2160p") return std::pair<uint32_t, uint32_t>{3840, 2160};
    if (lower == "1080p") return std::pair<uint32_t, uint32_t>{1920, 1080};
    if (lower == "720p") return std::pair<uint32_t, uint32_t>{1280, 720};
    // Splits at the first x only. `1920x1080x2` leaves "1080x2" as the height, which fails as an
    // invalid digit, and `1920x` fails on an empty height.
    const auto x = text.find_first_of("xX");
    if (x == std::string_view::npos) return Error("expected WxH, e.g. 1920x1080");
    auto width = console_text::parse_u32(text.substr(0, x));
    if (!width) return std::move(width).error();
    auto height = console_text::parse_u32(text.substr(x + 1));
    if (!height) return std::move(height).error();
    return std::pair<uint32_t, uint32_t>{*width, *height};
}

// The text is trimmed and its ASCII letters lower-cased before an exact comparison, so " B&W "
// becomes "b&w" and gives Look::black_white. The error message quotes this cleaned-up key, not the
// text as typed.
Result<Look> parse_look(std::string_view text) {
    std::string key(text::trim(text));
    for (char& c : key) c = g_ascii_tolower(c);
    struct Name {
        std::string_view text;
        Look look;
    };
    // Several spellings lead to the same look. A new look must also be added to the error message
    // below and to the option's help text, which list the names by hand.
    static constexpr Name kNames[] = {
        {"warm", Look::warm},         {"cool", Look::cool},         {"bw", Look::black_white},
        {"b&w", Look::black_white},   {"mono", Look::black_white},  {"blackwhite", Look::black_white},
        {"black_white", Look::black_white}, {"black-white", Look::black_white}, {"vivid", Look::vivid},
        {"studio", Look::studio},     {"fade", Look::fade},         {"none", Look::none},
        {"off", Look::none},          {"original", Look::none},
    };
    for (const auto& name : kNames) {
        if (key == name.text) return name.look;
    }
    return Error("unknown look '" + key + "' (choose from: none, warm, cool, bw, vivid, studio, fade)");
}

// Case matters here, unlike in the size and look parsers: `ON` is an error.
Result<bool> parse_on_off(std::string_view text) {
    if (text == "1" || text == "on" || text == "yes" || text == "true") return true;
    if (text == "0" || text == "off" || text == "no" || text == "false") return false;
    return Error("expected on or off");
}

}  // namespace vantorel
