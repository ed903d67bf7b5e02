// Outside text made valid, and texts cut to a length on character
// boundaries.
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vantorel {
namespace {

bool is_valid(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t code = 0;
        const size_t len = text::decode_utf8(s, i, code);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

TEST(Text, InvalidBytesBecomeReplacementCharacters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"Ana's phone \xF0\x9F\x93\xB1", "Ana's phone \xF0\x9F\x93\xB1"},
        {std::string("a\0b\x01\x7F", 5), std::string("a\0b\x01\x7F", 5)},  // controls are valid text
        {"caf\xC3", "caf\xEF\xBF\xBD"},                                     // cut inside a character
        {"\xF0\x9F\x93", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},         // one per byte
        {"\xFF\xFEx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},         // an encoded surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                         // overlong '/'
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::escape_control(c.in));
        EXPECT_EQ(text::valid_utf8(c.in), c.out);
    }
}

TEST(Text, CutsEndOnCharacterBoundaries) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const struct {
        std::string in;
        size_t max;
        std::string out;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a" + euro, 3, "a"},
        {"a" + euro, 4, "a" + euro},
        {euro + euro, 5, euro},
        {"ab\xFF" "c", 3, "ab\xFF"},  // a stray byte counts as one character
        {euro, 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::cut_utf8(c.in, c.max), c.out) << c.max;

    // Any valid text cut anywhere stays valid, and loses less than one
    // character.
    std::mt19937 rng(7);
    const std::string_view pieces[] = {"a", "\xC3\xA9", euro, "\xF0\x9F\x93\xB1"};
    for (int round = 0; round < 500; ++round) {
        std::string s;
        for (int i = std::uniform_int_distribution<int>(0, 20)(rng); i > 0; --i) s += pieces[rng() % 4];
        const size_t max = std::uniform_int_distribution<size_t>(0, s.size())(rng);
        const auto cut = text::cut_utf8(s, max);
        EXPECT_TRUE(is_valid(cut));
        EXPECT_LE(cut.size(), max);
        EXPECT_GT(cut.size() + 4, max);
        EXPECT_EQ(s.substr(0, cut.size()), cut);
    }
}

}  // namespace
}  // namespace vantorel
