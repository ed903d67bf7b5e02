// The phone's JSON records: reading rules, messages, and the receiver's writers.
#include "receiver/phone/messages.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorel::messages {
namespace {

// The message without its " at line L column C" tail.
std::string without_position(const std::string& text) {
    // The last occurrence is the one to cut at, because the message itself may quote text from the
    // payload. A message without a position comes back whole.
    const auto at = text.rfind(" at line ");
    return at == std::string::npos ? text : text.substr(0, at);
}

// Builds a record with a single field set inside a table entry: the callback fills in a fresh
// `Configure`, and fields it doesn't touch stay absent.
template <class F>
Configure configure(F set) {
    Configure c;
    set(c);
    return c;
}

TEST(ConfigureWriter, WritesOnlyPresentFieldsInDeclaredOrder) {
    struct Case {
        Configure configure;
        std::string_view json;
    };
    // Torch is set before camera on purpose: the expected JSON still has camera first, so the
    // order can't come from the order of assignment.
    Configure camera_and_torch;
    camera_and_torch.torch = true;
    camera_and_torch.camera = "back-tele";
    Configure all;
    all.camera = "c";
    all.width = 1280;
    all.height = 720;
    all.fps = 30;
    all.codec = "hevc";
    // 2^64 - 1, the largest value of the field. It has to appear digit for digit, which a detour
    // through a double would not manage.
    all.bitrate = 18446744073709551615ull;
    all.zoom = 0.25;
    // A field set to false is present and must be written; only a field that was never set is left
    // out.
    all.torch = false;
    all.stabilization = true;
    all.mirror = false;
    all.audio = true;
    const Case cases[] = {
        {Configure{}, "{}"},
        {configure([](Configure& c) { c.fps = 60; }), R"({"fps":60})"},
        {configure([](Configure& c) { c.zoom = 2.0; }), R"({"zoom":2.0})"},
        {configure([](Configure& c) { c.zoom = 1.0; }), R"({"zoom":1.0})"},
        {configure([](Configure& c) { c.zoom = std::nan(""); }), R"({"zoom":null})"},
        {configure([](Configure& c) { c.zoom = 1e16; }), R"({"zoom":1e+16})"},
        {configure([](Configure& c) { c.camera = "a\"b\\c\n\x01\xc3\xa9"; }), "{\"camera\":\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\"}"},
        {camera_and_torch, R"({"camera":"back-tele","torch":true})"},
        {all,
         R"({"camera":"c","width":1280,"height":720,"fps":30,"codec":"hevc","bitrate":18446744073709551615,)"
         R"("zoom":0.25,"torch":false,"stabilization":true,"mirror":false,"audio":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_configure(c.configure), c.json);
}

// The comparison is on the exact text, so key order, the spelling `appVersion` and the absence of
// spaces are all fixed by it.
TEST(HelloWriter, WritesAllFiveKeys) {
    const Hello hello{1, "desk-pc", "Vantorel Receiver", "0.1.0", "windows"};
    EXPECT_EQ(write_hello(hello),
              R"({"protocol":1,"name":"desk-pc","app":"Vantorel Receiver","appVersion":"0.1.0","platform":"windows"})");
}

TEST(RecordReader, ReadsObjectAndArrayForms) {
    // Keys may come in any order, and an unknown key is passed over with its whole nested value.
    // The two keys left out here read as empty strings.
    auto hello = read_hello(R"({"name":"Desk","protocol":1,"extra":{"nested":[1,{"x":null}]},"app":"V"})");
    ASSERT_TRUE(hello) << hello.error().message();
    EXPECT_EQ(*hello, (Hello{1, "Desk", "V", "", ""}));

    // In the array form the position stands for the field. Trailing fields that have a default may
    // be missing, so two of the five elements are enough.
    auto short_array = read_hello(R"([1,"Desk"])");
    ASSERT_TRUE(short_array) << short_array.error().message();
    EXPECT_EQ(*short_array, (Hello{1, "Desk", "", "", ""}));

    // Twelve elements end at the battery level; the fields after it, charging and the microphone
    // permission among them, keep their defaults.
    auto state = read_state(R"(["back",1920,1080,30,"h264",8000000,1.5,true,false,true,"serious",0.5])");
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->zoom, 1.5);
    EXPECT_EQ(state->battery, 0.5);
    EXPECT_FALSE(state->charging);
    EXPECT_EQ(state->mic_permission, "");

    // Ranges are given here in both forms, zoom as an object and bitrate as a two-element array.
    // An integer such as the zoom's minimum of 1 is accepted where a fraction is allowed.
    auto caps = read_capabilities(R"({
        "cameras": [{"id":"back-wide","name":"Back","position":"back","lens":"wide",
                     "zoom":{"min":1,"max":10.5},
                     "formats":[{"width":1920,"height":1080,"fps":[30,60]}],"features":["torch"]}],
        "codecs": ["h264","hevc"], "bitrate": [500000, 20000000], "audio": {"sampleRates":[48000]}})");
    ASSERT_TRUE(caps) << caps.error().message();
    ASSERT_EQ(caps->cameras.size(), 1u);
    EXPECT_EQ(caps->cameras[0].zoom->max, 10.5);
    EXPECT_EQ(caps->cameras[0].formats[0].fps, (std::vector<uint32_t>{30, 60}));
    EXPECT_EQ(caps->bitrate->max, 20000000u);
    EXPECT_EQ(caps->audio->sample_rates, (std::vector<uint32_t>{48000}));
    // A missing list inside a record that is present reads as an empty list.
    EXPECT_TRUE(caps->audio->codecs.empty());
}

TEST(RecordReader, OptionalValuesAreAbsentWhenMissingOrNull) {
    // The required fields without their braces, so that each case can close the object itself or
    // add a battery value first.
    const char* base = R"("camera":"b","width":1,"height":2,"fps":3,"codec":"h264","bitrate":4)";
    auto missing = read_state(std::string("{") + base + "}");
    auto null = read_state(std::string("{") + base + ",\"battery\":null}");
    auto one = read_state(std::string("{") + base + ",\"battery\":1}");
    ASSERT_TRUE(missing && null && one);
    EXPECT_FALSE(missing->battery);
    EXPECT_FALSE(null->battery);
    // The integer 1 is accepted for a floating point field and read as 1.0.
    EXPECT_EQ(one->battery, 1.0);

    // Here null means absent for whole records too, not just for single numbers.
    auto caps = read_capabilities(R"({"cameras":[],"bitrate":null,"audio":null})");
    ASSERT_TRUE(caps);
    EXPECT_FALSE(caps->bitrate);
    EXPECT_FALSE(caps->audio);
}

TEST(RecordReader, FailuresGiveTheirMessages) {
    struct Case {
        std::string_view name;
        // A plain function pointer, so only lambdas without captures fit in the table.
        Result<std::string> (*read)(std::string_view);
        std::string payload;
        std::string_view error;
    };
    // Each adapter drops the record it reads and keeps only success or the error. That gives the
    // readers one common signature, so a single table can hold cases for all of them.
    auto hello = [](std::string_view p) -> Result<std::string> {
        auto r = read_hello(p);
        if (!r) return r.error();
        return std::string("ok");
    };
    auto state = [](std::string_view p) -> Result<std::string> {
        auto r = read_state(p);
        if (!r) return r.error();
        return std::string("ok");
    };
    auto caps = [](std::string_view p) -> Result<std::string> {
        auto r = read_capabilities(p);
        if (!r) return r.error();
        return std::string("ok");
    };
    auto stream = [](std::string_view p) -> Result<std::string> {
        auto r = read_stream_format(p);
        if (!r) return r.error();
        return std::string("ok");
    };
    auto audio = [](std::string_view p) -> Result<std::string> {
        auto r = read_audio_format(p);
        if (!r) return r.error();
        return std::string("ok");
    };
    // Leaves out width and ends in a comma, so each case supplies width last, after every other
    // required field has been read. The bad width is then the only thing that can fail.
    const char* state_head = R"({"camera":"b","height":2,"fps":3,"codec":"h264","bitrate":4,)";
    // The wording depends on how the number was read. 4294967296 (2^32) is still an integer, only
    // too large for 32 bits, so it is an invalid value; 18446744073709551616 (2^64) no longer fits
    // 64 bits, is read as floating point and so becomes an invalid type. Null is refused for torch
    // although battery accepts it. Keys are case-sensitive, a repeated key fails even with the
    // same value, and the value of an unknown key must still be well-formed JSON. The one-element
    // array `[[]]` is reported as length 2, not 1.
    const Case cases[] = {
        {"float width", state, std::string(state_head) + R"("width":1920.0})",
         "invalid type: floating point `1920.0`, expected u32"},
        {"negative width", state, std::string(state_head) + R"("width":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"width too large", state, std::string(state_head) + R"("width":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"width beyond 64 bits", state, std::string(state_head) + R"("width":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        {"width as string", state, std::string(state_head) + R"("width":"1920"})",
         "invalid type: string \"1920\", expected u32"},
        {"bitrate negative", state, R"({"camera":"b","width":1,"height":2,"fps":3,"codec":"h","bitrate":-5})",
         "invalid value: integer `-5`, expected u64"},
        {"zoom as bool", state,
         R"({"camera":"b","width":1,"height":2,"fps":3,"codec":"h","bitrate":5,"zoom":true})",
         "invalid type: boolean `true`, expected f64"},
        {"torch null", state,
         R"({"camera":"b","width":1,"height":2,"fps":3,"codec":"h","bitrate":5,"torch":null})",
         "invalid type: null, expected a boolean"},
        {"name missing", hello, R"({"protocol":1})", "missing field `name`"},
        {"name with capital N", hello, R"({"protocol":1,"Name":"Desk"})", "missing field `name`"},
        {"protocol missing first", hello, R"({})", "missing field `protocol`"},
        {"duplicate key", hello, R"({"protocol":1,"name":"a","name":"a"})", "duplicate field `name`"},
        {"null payload", hello, "null", "invalid type: null, expected struct Hello"},
        {"string payload", hello, "\"hi\\n\"", "invalid type: string \"hi\\n\", expected struct Hello"},
        {"trailing characters", hello, R"({"protocol":1,"name":"a"} x)", "trailing characters"},
        {"array too long", hello, R"([1,"a","b","c","d","e"])", "trailing characters"},
        {"array too short", hello, R"([1])", "invalid length 1, expected struct Hello with 5 elements"},
        {"empty array", hello, R"([])", "invalid length 0, expected struct Hello with 5 elements"},
        {"capabilities cameras only", caps, R"([[]])",
         "invalid length 2, expected struct Capabilities with 4 elements"},
        {"codecs null", caps, R"({"cameras":[],"codecs":null})", "invalid type: null, expected a sequence"},
        {"camera not a record", caps, R"({"cameras":[5]})", "invalid type: integer `5`, expected struct Camera"},
        {"range not a record", caps, R"({"cameras":[],"bitrate":"x"})",
         "invalid type: string \"x\", expected struct Range"},
        {"format missing fps", caps,
         R"({"cameras":[{"id":"a","name":"b","position":"c","lens":"d","formats":[{"width":1,"height":2}]}]})",
         "missing field `fps`"},
        {"stream format empty", stream, R"({})", "missing field `codec`"},
        {"audio format fraction", audio, R"({"codec":"pcm_s16le","sampleRate":48000.5,"channels":1})",
         "invalid type: floating point `48000.5`, expected u32"},
        {"malformed", hello, R"({"protocol":1,)", "EOF while parsing a value"},
        {"unknown key with malformed value", hello, R"({"protocol":1,"name":"a","x":[1,}])", "expected value"},
    };
    for (const auto& c : cases) {
        // The message is compared without its position. The payloads are all a single line, so
        // only the line number is checked after that, and the column is left to the next test.
        auto result = c.read(c.payload);
        ASSERT_FALSE(result) << c.name;
        const std::string text = result.error().message();
        EXPECT_EQ(without_position(text), c.error) << c.name;
        EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << c.name << ": " << text;
    }
}

TEST(RecordReader, ErrorPositionPointsAtTheProblem) {
    auto state = read_state("{\"camera\":\"b\",\n\"width\":1920.0}");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message(), "invalid type: floating point `1920.0`, expected u32 at line 2 column 9");
}

TEST(DebugText, StateAndAudioFormatPrintEveryField) {
    // Fields not set here, torch and charging among them, must still be printed with their
    // defaults. The quote inside `mic_permission` tests that strings are escaped, and zoom 1.0
    // that a whole number keeps its fraction.
    State s;
    s.camera = "back";
    s.width = 1920;
    s.height = 1080;
    s.fps = 30;
    s.codec = "h264";
    s.bitrate = 8000000;
    s.zoom = 1.0;
    s.thermal = "nominal";
    s.battery = 0.5;
    s.mic_permission = "den\"ied";
    EXPECT_EQ(debug_text(s),
              "State { camera: \"back\", width: 1920, height: 1080, fps: 30, codec: \"h264\", bitrate: 8000000, "
              "zoom: 1.0, torch: false, stabilization: false, mirror: false, thermal: \"nominal\", "
              "battery: Some(0.5), charging: false, audio: false, mic_permission: \"den\\\"ied\" }");
    s.battery.reset();
    // Small numbers switch to an exponent without padding: 2.5e-5, where printf would give
    // 2.5e-05.
    s.zoom = 2.5e-5;
    EXPECT_NE(debug_text(s).find("zoom: 2.5e-5"), std::string::npos);
    EXPECT_NE(debug_text(s).find("battery: None"), std::string::npos);
    // The type has its own text, with `sample_rate` spelt as the field and not as the JSON key
    // `sampleRate`.
    EXPECT_EQ(debug_text(AudioFormat{"pcm_s16le", 44100, 2}),
              "AudioFormat { codec: \"pcm_s16le\", sample_rate: 44100, channels: 2 }");
}

}  // namespace
}  // namespace vantorel::messages
