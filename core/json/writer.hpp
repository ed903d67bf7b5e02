// JSON writer: compact for the wire, indented (two blanks) for settings.json.
// Keys come out in the order they are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::json {

class Writer {
public:
    enum class Style { compact, pretty };

    explicit Writer(Style style = Style::compact, size_t reserve = 128);

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& unsigned_number(uint64_t value);
    Writer& signed_number(int64_t value);
    // Shortest form that reads back exactly, always with a fraction or an
    // exponent; null when not finite.
    Writer& double_number(double value);
    Writer& float_number(float value);
    Writer& boolean(bool value);
    Writer& null();

    const std::string& str() const noexcept { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent(size_t level);

    struct Level {
        bool empty = true;
    };
    std::string out_;
    Style style_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// Appends text as a JSON string: \" \\ \b \t \n \f \r, other characters
// below 0x20 as \u00xx, everything else as its UTF-8 bytes.
void append_quoted(std::string& out, std::string_view text);

}  // namespace vantorel::json
