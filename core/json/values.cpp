// Readers of the scalar value types of records.
#include "core/json/debug_text.hpp"
#include "core/json/record.hpp"

#include <limits>

namespace vantorel::json {
namespace {

// Reads an unsigned integer up to max. A negative integer is a wrong value;
// a fraction, an exponent or a number beyond 64 bits is a wrong type.
bool read_unsigned(Parser& p, uint64_t max, std::string_view expected, uint64_t& out) {
    const auto c = p.peek();
    if (!c) return p.fail("EOF while parsing a value");
    // Testing the first character here lets a string or a literal be reported as a wrong type that
    // names what was expected, instead of as a malformed number.
    if (*c != '-' && (*c < '0' || *c > '9')) return p.fail_invalid_type(expected);
    // Taken before parse_number moves on, so that the errors below point at the start of the
    // number and not behind it.
    const size_t at = p.offset();
    Number n;
    if (!p.parse_number(n)) return false;
    switch (n.kind) {
        case Number::Kind::unsigned_int:
            // With the u32 limit, 4294967295 passes and 4294967296 is refused.
            if (n.u > max) {
                return p.fail_at(at, "invalid value: " + describe_unsigned(n.u) + ", expected " + std::string(expected));
            }
            out = n.u;
            return true;
        case Number::Kind::signed_int:
            return p.fail_at(at, "invalid value: " + describe_integer(n.i) + ", expected " + std::string(expected));
        case Number::Kind::floating:
            return p.fail_at(at, "invalid type: " + describe_float(n.f) + ", expected " + std::string(expected));
    }
    return false;
}

}  // namespace

bool read_value(Parser& p, uint32_t& out) {
    uint64_t v = 0;
    if (!read_unsigned(p, std::numeric_limits<uint32_t>::max(), "u32", v)) return false;
    // The limit passed above makes this cast lossless. On failure `out` keeps its old value.
    out = static_cast<uint32_t>(v);
    return true;
}

bool read_value(Parser& p, uint64_t& out) {
    // The limit is the whole 64-bit range, so the range test can't fail here; negatives and
    // fractions are still refused.
    return read_unsigned(p, std::numeric_limits<uint64_t>::max(), "u64", out);
}

bool read_value(Parser& p, double& out) {
    const auto c = p.peek();
    if (!c) return p.fail("EOF while parsing a value");
    if (*c != '-' && (*c < '0' || *c > '9')) return p.fail_invalid_type("f64");
    Number n;
    if (!p.parse_number(n)) return false;
    switch (n.kind) {
        // Integers are accepted for a double, but above 2^53 they may be rounded: 9007199254740993
        // becomes 9007199254740992.
        case Number::Kind::unsigned_int: out = static_cast<double>(n.u); break;
        case Number::Kind::signed_int: out = static_cast<double>(n.i); break;
        case Number::Kind::floating: out = n.f; break;
    }
    return true;
}

bool read_value(Parser& p, bool& out) {
    const auto c = p.peek();
    if (!c) return p.fail("EOF while parsing a value");
    if (*c == 't') {
        // `out` is set only after the whole word matched, so "tru" leaves it as it was.
        if (!p.parse_literal("true")) return false;
        out = true;
        return true;
    }
    if (*c == 'f') {
        if (!p.parse_literal("false")) return false;
        out = false;
        return true;
    }
    return p.fail_invalid_type("a boolean");
}

bool read_value(Parser& p, std::string& out) {
    const auto c = p.peek();
    if (!c) return p.fail("EOF while parsing a value");
    if (*c != '"') return p.fail_invalid_type("a string");
    // The text is read straight into the caller's string, so rely on it only after a true result.
    return p.parse_string(out);
}

}  // namespace vantorel::json
