/*
 * Builds JSON text by appending to one string. before_value() runs ahead of each key and value and
 * decides from levels_ and after_key_ whether a comma or a line break is due, so callers write no
 * separators. Each begin call opens a level that the matching end call closes. The caller keeps
 * these pairs balanced and, inside an object, calls key() before each value.
 */
#include "core/json/writer.hpp"

#include "core/json/number_format.hpp"

#include <charconv>

namespace vantorel::json {

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below; "é" would then come out as two escapes.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

Writer::Writer(Style style, size_t reserve) : style_(style) { out_.reserve(reserve); }

void Writer::newline_indent(size_t level) {
    out_.push_back('\n');
    out_.append(level * 2, ' ');
}

void Writer::before_value() {
    // The value stays on its key's line, and key() has already written any comma. Clearing the
    // flag lets the next key get its own separator.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    auto& level = levels_.back();
    // In [1,2] the 1 finds the level empty and gets no comma; it marks the level as used, so the 2
    // gets one.
    if (!level.empty) out_.push_back(',');
    level.empty = false;
    if (style_ == Style::pretty) newline_indent(levels_.size());
}

Writer& Writer::begin_object() {
    before_value();
    out_.push_back('{');
    // Pushed after before_value(), so that the comma and indent are those of the enclosing level.
    levels_.push_back({});
    return *this;
}

Writer& Writer::end_object() {
    // Read before the pop destroys the level. After the pop the size is the outer depth, which
    // lines the brace up with the line that opened it; an empty object stays {} on one line. A
    // level must be open, since back() on an empty vector is undefined.
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (style_ == Style::pretty && !empty) newline_indent(levels_.size());
    out_.push_back('}');
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_.push_back('[');
    levels_.push_back({});
    return *this;
}

Writer& Writer::end_array() {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (style_ == Style::pretty && !empty) newline_indent(levels_.size());
    out_.push_back(']');
    return *this;
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_quoted(out_, name);
    out_ += style_ == Style::pretty ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
    return *this;
}

Writer& Writer::unsigned_number(uint64_t value) {
    before_value();
    // The longest 64-bit number, signed or unsigned, takes 20 characters, so to_chars can't run
    // out of room and its error code needs no test.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
    return *this;
}

Writer& Writer::signed_number(int64_t value) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
    return *this;
}

Writer& Writer::double_number(double value) {
    before_value();
    out_ += format_double(value, FloatStyle::json);
    return *this;
}

Writer& Writer::float_number(float value) {
    before_value();
    out_ += format_float(value, FloatStyle::json);
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

}  // namespace vantorel::json
