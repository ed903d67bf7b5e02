// Shortest round-trip text forms of floating-point numbers.
#pragma once

#include <string>

namespace vantorel::json {

enum class FloatStyle {
    // JSON output: plain for 1e-5 <= |x| < 1e16 (and 0) with at least one
    // fractional digit ("2.0", "0.25"), else exponent with a sign ("1e+16",
    // "1.5e-7"). Not finite: "null".
    json,
    // Log lines: plain for 1e-4 <= |x| < 1e16 (and 0), else exponent without
    // a plus sign ("1e16", "2.5e-5"); "NaN", "inf", "-inf".
    debug,
    // Found values in read errors: as json but without the plus sign.
    found,
};

std::string format_double(double value, FloatStyle style);
// The same rules over the shortest digits of a 32-bit float.
std::string format_float(float value, FloatStyle style);

}  // namespace vantorel::json
