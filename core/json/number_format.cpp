/*
 * Writes a float or double with the fewest digits that read back as the same value. Both public
 * functions run one template: non-finite values and zero return early, then shortest_digits
 * supplies bare digits and a decimal exponent, and format places the point or uses exponent
 * notation, depending on the style. The template keeps the argument's own type, since widening a
 * float to double first could lengthen its digits.
 */
#include "core/json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vantorel::json {
namespace {

// Splits the shortest scientific form "d.ddde-XX" into its digits and the
// exponent of the first digit.
template <class F>
void shortest_digits(F value, std::string& digits, int& exp10) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
    const auto e = text.find('e');
    digits.clear();
    for (char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // The exponent text has a sign and at least two digits: 1.5e-07 gives digits "15" and exp10
    // -7. The copy gives atoi the terminating null it needs.
    exp10 = std::atoi(std::string(text.substr(e + 1)).c_str());
}

template <class F>
std::string format(F value, FloatStyle style) {
    if (std::isnan(value)) return style == FloatStyle::debug ? "NaN" : "null";
    if (std::isinf(value)) {
        if (style == FloatStyle::debug) return value < 0 ? "-inf" : "inf";
        return "null";
    }
    std::string out;
    if (std::signbit(value)) out.push_back('-');
    const F magnitude = std::fabs(value);
    if (magnitude == 0) return out + "0.0";

    std::string digits;
    int exp10 = 0;
    shortest_digits(magnitude, digits, exp10);
    const int low = style == FloatStyle::debug ? -4 : -5;
    if (exp10 >= low && exp10 < 16) {
        // 0.025 has digits 25 and point -1, so one zero goes before them; 1920 has 192 and point
        // 4, so one zero and ".0" follow; 12.5 has 125 and point 2, which splits the digits.
        const int point = exp10 + 1;  // digits before the decimal point
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-point), '0');
            out += digits;
        } else if (static_cast<size_t>(point) >= digits.size()) {
            out += digits;
            out.append(static_cast<size_t>(point) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<size_t>(point));
            out += '.';
            out += digits.substr(static_cast<size_t>(point));
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    if (exp10 < 0) out += '-';
    else if (style == FloatStyle::json) out += '+';
    out += std::to_string(std::abs(exp10));
    return out;
}

}  // namespace

std::string format_double(double value, FloatStyle style) { return format(value, style); }
std::string format_float(float value, FloatStyle style) { return format(value, style); }

}  // namespace vantorel::json
