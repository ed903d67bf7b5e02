// The console program's command line and its text parsers.
#include "apps/console/args.hpp"
#include "apps/console/parsers.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorel {
namespace {

TEST(ParseSize, NamesAndWidthByHeight) {
    struct Case {
        std::string_view text;
        uint32_t width, height;
    };
    // Zero counts as a size, a leading plus sign is allowed, and 4294967295 is the largest value a
    // uint32_t holds.
    const Case ok[] = {{"4K", 3840, 2160},        {"2160P", 3840, 2160}, {"1080p", 1920, 1080},
                       {"720p", 1280, 720},       {"1920X1080", 1920, 1080}, {"+640x+360", 640, 360},
                       {"0x0", 0, 0},             {"4294967295x1", 4294967295u, 1}};
    for (const auto& c : ok) {
        auto size = parse_size(c.text);
        ASSERT_TRUE(size) << c.text << ": " << size.error().message();
        EXPECT_EQ(size->first, c.width) << c.text;
        EXPECT_EQ(size->second, c.height) << c.text;
    }
    // The message has to tell the causes apart: a missing side is an empty string, a lone sign or
    // a blank is a bad digit, a bare number lacks the separator, and 4294967296 is one more than a
    // uint32_t holds.
    const std::pair<std::string_view, std::string_view> bad[] = {
        {"1280x", "cannot parse integer from empty string"},
        {"x720", "cannot parse integer from empty string"},
        {"1920x1080x2", "invalid digit found in string"},
        {"1080", "expected WxH, e.g. 1920x1080"},
        {" 1920x1080", "invalid digit found in string"},
        {"-5x5", "invalid digit found in string"},
        {"+x5", "invalid digit found in string"},
        {"4294967296x1", "number too large to fit in target type"},
    };
    for (const auto& [text, message] : bad) {
        auto size = parse_size(text);
        ASSERT_FALSE(size) << text;
        EXPECT_EQ(size.error().message(), message) << text;
    }
}

TEST(ParseLook, AliasesTrimmedAndCaseBlind) {
    const std::pair<std::string_view, Look> ok[] = {
        {" B&W ", Look::black_white}, {"Original", Look::none}, {"bw", Look::black_white},
        {"mono", Look::black_white},  {"black-white", Look::black_white}, {"WARM", Look::warm},
        {"off", Look::none},          {"fade", Look::fade},   {"studio", Look::studio},
    };
    for (const auto& [text, look] : ok) {
        auto got = parse_look(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, look) << text;
    }
    // The message quotes the text in lower case, 'sepia' for "Sepia", and its list leaves out
    // aliases such as "mono".
    auto sepia = parse_look("Sepia");
    ASSERT_FALSE(sepia);
    EXPECT_EQ(sepia.error().message(), "unknown look 'sepia' (choose from: none, warm, cool, bw, vivid, studio, fade)");
}

TEST(ParseOnOff, OnlyTheEightExactWords) {
    for (const char* yes : {"1", "on", "yes", "true"}) EXPECT_TRUE(*parse_on_off(yes));
    for (const char* no : {"0", "off", "no", "false"}) EXPECT_FALSE(*parse_on_off(no));
    // Unlike parse_look, nothing is trimmed or lower-cased, so "On" and " on" fail although "on"
    // passes.
    for (const char* bad : {"On", "ON", " on", "y", ""}) {
        auto r = parse_on_off(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "expected on or off");
    }
}

TEST(ConsoleNumbers, FloatsIntegersAndSaturation) {
    using namespace console_text;
    EXPECT_EQ(*parse_f64("2.5"), 2.5);
    EXPECT_EQ(*parse_f64("-3"), -3.0);
    EXPECT_EQ(*parse_f64(".5"), 0.5);
    EXPECT_EQ(*parse_f64("5."), 5.0);
    EXPECT_EQ(*parse_f64("+1e3"), 1000.0);
    EXPECT_TRUE(std::isinf(*parse_f64("Infinity")));
    EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
    // A number too large for a double becomes infinity instead of an error, so callers have to
    // cope with infinite and NaN results.
    EXPECT_TRUE(std::isinf(*parse_f64("1e999")));
    // The whole text has to be a decimal number: trailing letters, an exponent without digits, a
    // hexadecimal prefix and a leading blank are refused.
    for (const char* bad : {"12abc", "", ".", "e5", "1e", "--1", "0x10", " 1"}) {
        auto r = parse_f64(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "invalid float literal");
    }
    // Converting a double outside the target's range is undefined in C++, so the edges matter:
    // -3e6 and NaN give 0, and 1e30, far above the limit of about 1.8e19, gives UINT64_MAX.
    EXPECT_EQ(saturate_u64(2.5e6), 2500000u);
    EXPECT_EQ(saturate_u64(-3e6), 0u);
    EXPECT_EQ(saturate_u64(std::nan("")), 0u);
    EXPECT_EQ(saturate_u64(1e30), UINT64_MAX);
    EXPECT_EQ(parse_u32("6O").error().message(), "invalid digit found in string");
    EXPECT_EQ(*parse_u32("+60"), 60u);
}

TEST(ConsoleWords, SplitsAtUnicodeWhiteSpace) {
    // In UTF-8, C2 A0 is the no-break space and E3 80 80 the ideographic space; both part words as
    // blanks and tabs do, and runs of white space give no empty words.
    auto words = console_text::split_words("  lens \t 2\xc2\xa0x\xe3\x80\x80y  ");
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, (std::vector<std::string>{"lens", "2", "x", "y"}));
    EXPECT_TRUE(console_text::split_words("   ")->empty());
    // The byte FF occurs nowhere in UTF-8, so the line fails as a whole, whereas the line of
    // blanks above succeeds with no words.
    EXPECT_FALSE(console_text::split_words("bad \xff"));
    EXPECT_EQ(console_text::to_lower("PIXEL \xc3\x89"), "pixel \xc3\xa9");
}

// Adds the program name as argv[0], so the tests list just what a user would type.
ParsedArgs parse(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "vantorel");
    return parse_args(argv);
}

TEST(ConsoleArgs, DefaultsWithoutOptions) {
    auto parsed = parse({});
    ASSERT_TRUE(parsed.args);
    const Args& a = *parsed.args;
    EXPECT_FALSE(a.list);
    EXPECT_FALSE(a.host);
    EXPECT_FALSE(a.phone);
    EXPECT_EQ(a.output, OutputArg::V4l2);
    EXPECT_EQ(a.device, "/dev/video10");
    EXPECT_EQ(a.width, 1920u);
    EXPECT_EQ(a.height, 1080u);
    EXPECT_EQ(a.fps, 30u);
    EXPECT_FALSE(a.hw_decode);
    EXPECT_EQ(a.look, Look::none);
    EXPECT_FALSE(a.no_mic);
    EXPECT_FALSE(a.remove_camera);
}

TEST(ConsoleArgs, ValuesAreParsed) {
    // Values follow the rules of the parsers above: "720p" gives the width 1280 and "b&w" gives
    // black_white. The last four options are flags and take no value.
    auto parsed = parse({"--host", " 10.0.0.5", "--phone", "PIX", "--output", "null", "--size", "720p", "--fps",
                         "60", "--look", "b&w", "--hw-decode", "--no-mic", "--list", "--remove-camera"});
    ASSERT_TRUE(parsed.args);
    const Args& a = *parsed.args;
    EXPECT_EQ(a.host, " 10.0.0.5");  // kept as typed
    EXPECT_EQ(a.phone, "PIX");
    EXPECT_EQ(a.output, OutputArg::Null);
    EXPECT_EQ(a.width, 1280u);
    EXPECT_EQ(a.fps, 60u);
    EXPECT_EQ(a.look, Look::black_white);
    EXPECT_TRUE(a.hw_decode && a.no_mic && a.list && a.remove_camera);
}

TEST(ConsoleArgs, BadCommandLinesExitWithTwo) {
    // Besides bad values, these cover an option without its value, an unknown option, a stray
    // word, an option or flag given twice, and text that is not UTF-8.
    const std::vector<std::vector<std::string>> cases = {
        {"--size", "1280x"},      {"--output", "v4l3"},   {"--fps", "4294967296"}, {"--fps", "-1"},
        {"--look", "sepia"},      {"--host"},             {"--bogus"},             {"positional"},
        {"--fps", "30", "--fps", "60"}, {"--list", "--list"}, {"--phone", "a\xff"},
    };
    for (const auto& argv : cases) {
        // GoogleTest allows one capture of stderr at a time, so each is fetched before the next
        // begins.
        testing::internal::CaptureStderr();
        auto parsed = parse(argv);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(parsed.args) << argv[0];
        EXPECT_EQ(parsed.exit_code, 2) << argv[0];
        EXPECT_NE(err.find("error"), std::string::npos) << err;
    }
    testing::internal::CaptureStderr();
    parse({"--size", "1280x"});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot parse integer from empty string"), std::string::npos);
}

TEST(ConsoleArgs, HelpAndVersionGoToStandardOutput) {
    testing::internal::CaptureStdout();
    auto version = parse({"--version"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vantorel-receiver 0.1.0\n");
    // Missing args with exit code 0 mean the request was answered; a rejected command line also
    // has no args, but exit code 2.
    EXPECT_FALSE(version.args);
    EXPECT_EQ(version.exit_code, 0);

    testing::internal::CaptureStdout();
    auto help = parse({"-h"});
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(help.exit_code, 0);
    for (const char* part : {"Desktop receiver for Vantorel", "--remove-camera", "Preview window, for testing",
                             "Colour look for the virtual camera", "1920x1080"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace vantorel
