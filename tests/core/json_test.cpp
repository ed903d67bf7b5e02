// The JSON reader's messages and the writer's forms.
#include "core/json/number_format.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel::json {
namespace {

// Text that parses by mistake gives "(no error)", so the comparison fails with a readable line.
std::string parse_error(std::string_view text) {
    auto v = parse(text);
    return v ? std::string("(no error)") : v.error().message();
}

TEST(JsonReader, MalformedTextGivesItsMessageAndPosition) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nul1", "expected ident at line 1 column 4"},
        {"@", "expected value at line 1 column 1"},
        {"\"a\\q\"", "invalid escape at line 1 column 4"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\u00", "EOF while parsing a string at line 1 column 5"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[\n1,\n  @]", "expected value at line 3 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonReader, NestingStopsAt127Levels) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok));
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    // Column 128 is the first bracket over the limit; the reader stops there and does not go on to
    // the closing ones.
    EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
    // Far too deep: refused at the limit, not by running out of stack.
    EXPECT_NE(parse_error(std::string(100000, '[')).find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonReader, ValuesKeepTheirKinds) {
    // The integers sit on the edges of their types: `u` is the largest unsigned 64-bit value, `i`
    // the smallest signed one, and `big` is one more than `u`.
    auto v = parse(R"({"u":18446744073709551615,"i":-9223372036854775808,"big":18446744073709551616,
                      "f":0.5,"z":-0,"s":"\u00e9\uD83D\uDE00\n","b":true,"n":null,"a":[1,"x"],"dup":1,"dup":2})");
    // Must stop the test on failure, since the lines below look into the value.
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->find("u")->if_number()->u, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(v->find("i")->if_number()->i, std::numeric_limits<int64_t>::min());
    // Too large for any 64-bit integer, so it is kept as a floating number instead of being
    // refused.
    EXPECT_EQ(v->find("big")->if_number()->kind, Number::Kind::floating);
    EXPECT_EQ(v->find("f")->if_number()->f, 0.5);
    const auto* z = v->find("z")->if_number();
    // An integer has no negative zero, so `-0` becomes floating to keep its sign.
    EXPECT_EQ(z->kind, Number::Kind::floating);
    EXPECT_TRUE(std::signbit(z->f));
    // The escapes arrive as UTF-8: é takes two bytes, and the surrogate pair joins into one
    // character of four bytes.
    EXPECT_EQ(*v->find("s")->if_string(), "\xc3\xa9\xf0\x9f\x98\x80\n");
    EXPECT_TRUE(*v->find("b")->if_bool());
    EXPECT_TRUE(v->find("n")->is_null());
    EXPECT_EQ(v->find("a")->if_array()->size(), 2u);
    // A generic value keeps the last of a repeated key.
    EXPECT_EQ(v->find("dup")->if_number()->u, 2u);
}

TEST(JsonWriter, CompactValueHasSortedKeysAndNoBlanks) {
    // The keys go in as t, a, s and must come out as a, s, t.
    Value::Object o;
    o.emplace("t", Value::unsigned_int(1500));
    o.emplace("a", Value(Value::Array{Value(true), Value(), Value::signed_int(-3), Value::floating(0.25)}));
    // Only the quote, the backslash and the control character 1 need escapes; 0x7F and the UTF-8
    // bytes of é pass through unchanged.
    o.emplace("s", Value("q\"\\\x01\x7f\xc3\xa9"));
    EXPECT_EQ(to_compact(Value(o)), "{\"a\":[true,null,-3,0.25],\"s\":\"q\\\"\\\\\\u0001\x7f\xc3\xa9\",\"t\":1500}");
}

TEST(JsonWriter, PrettyFormIndentsTwoBlanks) {
    Writer w(Writer::Style::pretty);
    w.begin_object();
    w.key("width").unsigned_number(1920);
    // An empty array stays on one line as `[]`, while a filled one puts each element on a line of
    // its own.
    w.key("empty").begin_array().end_array();
    w.key("list").begin_array().null().begin_object().key("k").boolean(false).end_object().end_array();
    w.end_object();
    EXPECT_EQ(w.str(),
              "{\n  \"width\": 1920,\n  \"empty\": [],\n  \"list\": [\n    null,\n    {\n      \"k\": false\n"
              "    }\n  ]\n}");
}

TEST(NumberFormat, ShortestFormsPerStyle) {
    struct Case {
        double value;
        std::string_view json;
        std::string_view debug;
    };
    // The styles part at the extremes. From 1e16 both use an exponent, but JSON writes its plus
    // sign; 1e-5 is written out in JSON and has an exponent in debug form, and at 1.5e-7 both use
    // one. Infinities and NaN become null in JSON, which has no number for them. Whole values keep
    // `.0`, so they still read as floating.
    const Case cases[] = {
        {2.0, "2.0", "2.0"},
        {0.25, "0.25", "0.25"},
        {100.0, "100.0", "100.0"},
        {0.0, "0.0", "0.0"},
        {-0.05, "-0.05", "-0.05"},
        {1e16, "1e+16", "1e16"},
        {1.5e-7, "1.5e-7", "1.5e-7"},
        {1e-5, "0.00001", "1e-5"},
        {2.5e-5, "0.000025", "2.5e-5"},
        {1e-4, "0.0001", "0.0001"},
        {123456789012345.6, "123456789012345.6", "123456789012345.6"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "null", "inf"},
        {-std::numeric_limits<double>::infinity(), "null", "-inf"},
        {std::nan(""), "null", "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_double(c.value, FloatStyle::json), c.json) << c.value;
        EXPECT_EQ(format_double(c.value, FloatStyle::debug), c.debug) << c.value;
    }
    // 32-bit values print their own shortest digits, not those of the widened double.
    EXPECT_EQ(format_float(0.6f, FloatStyle::json), "0.6");
    // Widened to double, this value would print as -0.05000000074505806.
    EXPECT_EQ(format_float(-0.05f, FloatStyle::json), "-0.05");
    EXPECT_EQ(format_float(12.0f, FloatStyle::json), "12.0");
}

}  // namespace
}  // namespace vantorel::json
