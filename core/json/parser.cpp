/*
 * Reads JSON by moving one cursor, pos_, forward through the text. peek stops it on the next byte
 * that is not white space, and the scan, array and object methods judge that byte and consume what
 * they accept. A container's reader calls enter, takes the bracket, alternates the next-item
 * method with value reads, then calls leave and the end method. fail_at keeps the first error, and
 * its false result travels up through the callers. Strings and numbers have one scanner each,
 * which delivers the value or, given a null pointer, only checks syntax for skip_value.
 */
#include "core/json/parser.hpp"

#include "core/json/debug_text.hpp"

#include <charconv>
#include <limits>

namespace vantorel::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point in one to four bytes; U+20AC, for example, becomes E2 82 AC. Surrogate
// values are not filtered here, so scan_string has to combine or refuse them before calling.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Checks lead bytes, continuation bytes and the decoded value. `min` is the smallest code point
// that needs the sequence's length, so an overlong form is refused: C0 AF decodes to 0x2F, below
// 0x80. The upper bound is needed because four bytes can carry values up to 0x1FFFFF.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) { ++i; continue; }
        size_t len;
        uint32_t cp;
        uint32_t min;
        if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
        else return false;
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string ReadError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// White space is consumed for good, so afterwards pos_ is on the returned byte or at the end of
// the text, and a fail() called next points there.
std::optional<char> Parser::peek() {
    while (pos_ < in_.size()) {
        const char c = in_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
        ++pos_;
    }
    return std::nullopt;
}

bool Parser::fail_at(size_t offset, std::string message) {
    if (error_) return false;
    ReadError err;
    err.message = std::move(message);
    size_t line_start = 0;
    const size_t end = offset < in_.size() ? offset : in_.size();
    for (size_t i = 0; i < end; ++i) {
        if (in_[i] == '\n') {
            ++err.line;
            line_start = i + 1;
        }
    }
    // Column of the offending byte, counted from 1; at the end of the text,
    // the number of bytes on the last line.
    err.column = offset < in_.size() ? offset - line_start + 1 : in_.size() - line_start;
    error_ = std::move(err);
    return false;
}

bool Parser::fail(std::string message) { return fail_at(pos_, std::move(message)); }

// Stops on the first byte that differs, so the error points into the word. What follows the word
// is not looked at: `nullx` passes here and leaves the x for the next check.
bool Parser::parse_literal(std::string_view word) {
    for (char expected : word) {
        if (pos_ >= in_.size()) return fail(std::string(kEofValue));
        if (in_[pos_] != expected) return fail("expected ident");
        ++pos_;
    }
    return true;
}

bool Parser::parse_hex4(uint16_t& out) {
    if (pos_ + 4 > in_.size()) {
        pos_ = in_.size();
        return fail(std::string(kEofString));
    }
    uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = hex_value(in_[pos_]);
        if (v < 0) return fail("invalid escape");
        ++pos_;
        n = static_cast<uint16_t>((n << 4) | v);
    }
    out = n;
    return true;
}

// With out == nullptr the string is only checked (escapes well-formed, no
// control characters), as for values that are skipped.
bool Parser::scan_string(std::string* out) {
    ++pos_;  // opening quote
    for (;;) {
        // Ordinary bytes are copied as a run instead of one by one; multi-byte UTF-8 passes
        // through untouched, since its bytes are all 0x80 or above.
        const size_t run = pos_;
        while (pos_ < in_.size()) {
            const auto c = static_cast<unsigned char>(in_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (out) out->append(in_.substr(run, pos_ - run));
        if (pos_ >= in_.size()) return fail(std::string(kEofString));
        const char c = in_[pos_];
        if (c == '"') {
            ++pos_;
            if (out && !valid_utf8(*out)) return fail_at(pos_ - 1, "invalid unicode code point");
            return true;
        }
        if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
        ++pos_;
        if (pos_ >= in_.size()) return fail(std::string(kEofString));
        const char e = in_[pos_++];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return fail_at(pos_ - 1, "invalid escape");
        }
        if (plain != 0) {
            if (out) out->push_back(plain);
            continue;
        }
        uint16_t n1 = 0;
        if (!parse_hex4(n1)) return false;
        if (!out) continue;  // skipped strings are not checked for surrogates
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_at(pos_ - 1, "lone leading surrogate in hex escape");
        if (n1 < 0xD800 || n1 > 0xDBFF) {
            append_utf8(*out, n1);
            continue;
        }
        if (pos_ >= in_.size()) return fail(std::string(kEofString));
        if (in_[pos_] != '\\') return fail("unexpected end of hex escape");
        ++pos_;
        if (pos_ >= in_.size()) return fail(std::string(kEofString));
        if (in_[pos_] != 'u') return fail("unexpected end of hex escape");
        ++pos_;
        uint16_t n2 = 0;
        if (!parse_hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_at(pos_ - 1, "lone leading surrogate in hex escape");
        // Each half carries ten bits: D83D and DE00 give (0x3D << 10) | 0x200 = 0xF600, and adding
        // 0x10000 makes U+1F600.
        append_utf8(*out, 0x10000 + ((static_cast<uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)));
    }
}

bool Parser::parse_string(std::string& out) {
    // scan_string appends, so a reused buffer, such as the key in an object loop, must be emptied
    // first.
    out.clear();
    return scan_string(&out);
}

// With out == nullptr only the syntax is checked, as for skipped values.
bool Parser::scan_number(Number* out) {
    const size_t start = pos_;
    // The byte at pos_ is read without a bounds check, so the caller must already have seen one
    // there, as describe_value and skip_value do through peek.
    const bool negative = in_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= in_.size()) return fail(std::string(kEofValue));
    const size_t int_start = pos_;
    // A zero may not lead further digits: `01` fails at the 1, while `0`, `0.5` and `0e1` go on.
    if (in_[pos_] == '0') {
        ++pos_;
        if (pos_ < in_.size() && is_digit(in_[pos_])) return fail("invalid number");
    } else if (is_digit(in_[pos_])) {
        while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    } else {
        return fail("invalid number");
    }
    const size_t int_end = pos_;
    bool floating = false;
    if (pos_ < in_.size() && in_[pos_] == '.') {
        ++pos_;
        floating = true;
        const size_t digits = pos_;
        while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
        if (pos_ == digits) return fail(pos_ >= in_.size() ? std::string(kEofValue) : "invalid number");
    }
    long long exponent = 0;
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
        ++pos_;
        floating = true;
        bool exp_negative = false;
        if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) exp_negative = in_[pos_++] == '-';
        if (pos_ >= in_.size()) return fail(std::string(kEofValue));
        if (!is_digit(in_[pos_])) {
            ++pos_;
            return fail_at(pos_ - 1, "invalid number");
        }
        while (pos_ < in_.size() && is_digit(in_[pos_])) {
            // Growth stops once the value has reached 100000000, so it can't pass 999999999
            // however many digits follow; the rest are still consumed.
            if (exponent < 100000000) exponent = exponent * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        if (exp_negative) exponent = -exponent;
    }
    if (!out) return true;

    if (!floating) {
        uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(in_.data() + int_start, in_.data() + int_end, magnitude);
        // A magnitude beyond 64 bits leaves ec set and falls through to the floating-point path,
        // so 18446744073709551616 becomes a double.
        if (ec == std::errc{} && end == in_.data() + int_end) {
            if (!negative) {
                out->kind = Number::Kind::unsigned_int;
                out->u = magnitude;
                return true;
            }
            // 2^63 doesn't fit in an int64_t to be negated, so -9223372036854775808 is mapped to
            // the minimum directly.
            if (magnitude != 0 && magnitude <= uint64_t{1} << 63) {
                out->kind = Number::Kind::signed_int;
                out->i = magnitude == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min()
                                                        : -static_cast<int64_t>(magnitude);
                return true;
            }
            // "-0" and integers below the 64-bit range read as floating point.
        }
    }
    double value = 0.0;
    auto [end, ec] = std::from_chars(in_.data() + start, in_.data() + pos_, value);
    if (ec == std::errc::result_out_of_range) {
        // Too large is an error; too small reads as zero.
        size_t lead = int_start;
        while (lead < int_end && in_[lead] == '0') ++lead;
        // from_chars gives the same error code for overflow and underflow, so the integer digits
        // and the exponent are used to tell them apart: 1e400 gives 1 + 400 = 401 and is refused,
        // while 1e-400 gives -399 and reads as zero.
        const long long magnitude_order = static_cast<long long>(int_end - lead) + exponent;
        bool all_zero = true;
        for (size_t i = int_start; i < pos_ && in_[i] != 'e' && in_[i] != 'E'; ++i) {
            if (in_[i] >= '1' && in_[i] <= '9') all_zero = false;
        }
        if (!all_zero && magnitude_order > 0) return fail("number out of range");
        value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || end != in_.data() + pos_) {
        return fail_at(start, "invalid number");
    }
    out->kind = Number::Kind::floating;
    out->f = value;
    return true;
}

bool Parser::parse_number(Number& out) { return scan_number(&out); }

// Consumes scalars but only looks at `[` or `{`, naming a container without reading its contents.
// A malformed scalar records its own syntax error and returns false.
bool Parser::describe_value(std::string& out) {
    const auto c = peek();
    if (!c) return fail(std::string(kEofValue));
    switch (*c) {
        case 'n':
            if (!parse_literal("null")) return false;
            out = "null";
            return true;
        case 't':
            if (!parse_literal("true")) return false;
            out = "boolean `true`";
            return true;
        case 'f':
            if (!parse_literal("false")) return false;
            out = "boolean `false`";
            return true;
        case '"': {
            std::string s;
            if (!parse_string(s)) return false;
            out = describe_string(s);
            return true;
        }
        case '[': out = "sequence"; return true;
        case '{': out = "map"; return true;
        default: break;
    }
    if (*c == '-' || is_digit(*c)) {
        Number n;
        if (!scan_number(&n)) return false;
        switch (n.kind) {
            case Number::Kind::unsigned_int: out = describe_unsigned(n.u); break;
            case Number::Kind::signed_int: out = describe_integer(n.i); break;
            case Number::Kind::floating: out = describe_float(n.f); break;
        }
        return true;
    }
    return fail("expected value");
}

// The start of the value is saved before describe_value moves the cursor, so the error points at
// its first byte. If the value is itself malformed, that error is reported instead of the type
// mismatch.
bool Parser::fail_invalid_type(std::string_view expected) {
    peek();
    const size_t at = pos_;
    std::string found;
    if (!describe_value(found)) return false;
    return fail_at(at, "invalid type: " + found + ", expected " + std::string(expected));
}

// depth_left_ starts at 128, so the 127th nested enter leaves 1 and passes, and the 128th reaches
// 0 and fails. The count is then put back, because that level was not opened.
bool Parser::enter() {
    if (--depth_left_ <= 0) {
        ++depth_left_;
        return fail("recursion limit exceeded");
    }
    return true;
}

// `first` belongs to the caller, starts true and is cleared here; it decides whether a comma must
// come before the element. The comma is consumed, but the closing bracket is left for array_end.
bool Parser::array_has_next(bool& first, bool& has) {
    const auto c = peek();
    if (!c) return fail(std::string(kEofList));
    if (*c == ']') {
        has = false;
        return true;
    }
    if (first) {
        first = false;
        has = true;
        return true;
    }
    if (*c != ',') return fail("expected `,` or `]`");
    eat();
    const auto d = peek();
    if (!d) return fail(std::string(kEofValue));
    if (*d == ']') return fail("trailing comma");
    has = true;
    return true;
}

// A record reader stops once its fields are filled, so elements may remain: `[1,2,3,4]` read into
// three fields fails at the 4. Looking past the comma only chooses the message, as both paths
// fail.
bool Parser::array_end() {
    const auto c = peek();
    if (!c) return fail(std::string(kEofList));
    if (*c == ']') {
        eat();
        return true;
    }
    if (*c == ',') {
        eat();
        const auto d = peek();
        if (d && *d == ']') return fail("trailing comma");
    }
    return fail("trailing characters");
}

// When `has` comes back true, the cursor is just past the key's closing quote and object_colon
// must come next. `key` is overwritten for each member, so a caller that needs it later must copy
// it.
bool Parser::object_next_key(bool& first, bool& has, std::string& key) {
    const auto c = peek();
    if (!c) return fail(std::string(kEofObject));
    if (*c == '}') {
        has = false;
        return true;
    }
    if (first) {
        first = false;
        if (*c != '"') return fail("key must be a string");
    } else {
        if (*c != ',') return fail("expected `,` or `}`");
        eat();
        const auto d = peek();
        if (!d) return fail(std::string(kEofValue));
        if (*d == '}') return fail("trailing comma");
        if (*d != '"') return fail("key must be a string");
    }
    has = true;
    return parse_string(key);
}

bool Parser::object_colon() {
    const auto c = peek();
    if (!c) return fail(std::string(kEofObject));
    if (*c != ':') return fail("expected `:`");
    eat();
    return true;
}

bool Parser::object_end() {
    const auto c = peek();
    if (!c) return fail(std::string(kEofObject));
    if (*c != '}') return fail("trailing characters");
    eat();
    return true;
}

bool Parser::skip_value() {
    // Iterative, so a deeply nested value can't exhaust the stack; the depth
    // limit still applies.
    std::string open;  // '[' or '{' per level
    // Each pass reads one value. For `[1,{"a":2}]`, `[` is opened, 1 is read and its comma taken;
    // `{` is opened and its key and colon taken; 2 is read, both containers close, `open` is empty
    // and the skip ends.
    for (;;) {
        // One value starts here.
        const auto c = peek();
        if (!c) return fail(std::string(kEofValue));
        bool opened = false;
        switch (*c) {
            case 'n': if (!parse_literal("null")) return false; break;
            case 't': if (!parse_literal("true")) return false; break;
            case 'f': if (!parse_literal("false")) return false; break;
            case '"': if (!scan_string(nullptr)) return false; break;
            case '[':
            case '{':
                // enter comes before eat so that a depth error points at the bracket. Each push
                // onto `open` is matched by one leave when it is popped, which keeps depth_left_
                // balanced for the caller.
                if (!enter()) return false;
                eat();
                open.push_back(*c);
                opened = true;
                break;
            default:
                if (*c == '-' || is_digit(*c)) {
                    if (!scan_number(nullptr)) return false;
                    break;
                }
                return fail("expected value");
        }
        if (opened) {
            const auto d = peek();
            if (open.back() == '[') {
                if (!d) return fail(std::string(kEofList));
                if (*d != ']') continue;  // first element
            } else {
                if (!d) return fail(std::string(kEofObject));
                if (*d != '}') {
                    if (*d != '"') return fail("key must be a string");
                    if (!scan_string(nullptr) || !object_colon()) return false;
                    continue;  // first member's value
                }
            }
            eat();
            leave();
            open.pop_back();
        }
        // After a value: close finished containers, or move to the next item.
        for (;;) {
            if (open.empty()) return true;
            const auto d = peek();
            const bool in_array = open.back() == '[';
            if (!d) return fail(std::string(in_array ? kEofList : kEofObject));
            if (*d == (in_array ? ']' : '}')) {
                eat();
                leave();
                open.pop_back();
                continue;
            }
            if (*d != ',') return fail(in_array ? "expected `,` or `]`" : "expected `,` or `}`");
            eat();
            const auto e = peek();
            if (!e) return fail(std::string(kEofValue));
            if (*e == (in_array ? ']' : '}')) return fail("trailing comma");
            // An object's next key and colon are taken now, so the outer loop's next pass begins
            // on a value in both kinds of container.
            if (!in_array) {
                if (*e != '"') return fail("key must be a string");
                if (!scan_string(nullptr) || !object_colon()) return false;
            }
            break;
        }
    }
}

bool Parser::finish() {
    // Tests whether there is a byte, not what it is, so a trailing NUL counts as content too.
    if (peek()) return fail("trailing characters");
    return true;
}

}  // namespace vantorel::json
