/*
 * Checks how picture settings become 256-entry lookup tables for Y, U and V, and how those tables
 * rewrite a YUY2 frame in place, four bytes (Y0 U Y1 V) at a time. Expected bytes are written out
 * by hand for single entries, while the faster ways of applying tables are compared with the
 * byte-by-byte one. A slot shares settings and finished tables between a storing thread and
 * threads working on frames. The remaining tests cover JSON reading and writing of the settings,
 * conversion to RGBA, and thumbnails. Settings are clamped when tables are built or stored, but
 * not when JSON is read.
 */
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "receiver/media/effects.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace vantorel {
namespace {

// Passes the four adjustments on unclamped, so tests can hand in 5 or NaN. Blur and its strength
// keep their defaults (off, 0.6); tests that need them set them afterwards.
Effects make(Look look, float brightness = 0, float contrast = 0, float saturation = 0, float temperature = 0) {
    Effects e;
    e.look = look;
    e.brightness = brightness;
    e.contrast = contrast;
    e.saturation = saturation;
    e.temperature = temperature;
    return e;
}

// One expected table entry: after building tables from effects, the chosen table must hold
// expected at index.
struct Spot {
    const char* what;
    Effects effects;
    char table;  // 'y', 'u' or 'v'
    int index;
    int expected;
};

// Any letter other than 'y' or 'u' selects the V table. The index is not checked and must be 0 to
// 255.
int entry(const EffectTables& t, char table, int index) {
    switch (table) {
        case 'y': return t.y[index];
        case 'u': return t.u[index];
        default: return t.v[index];
    }
}

TEST(EffectTables, SpotValuesForEveryLookAndAdjustment) {
    // In the luma rows, brightness 1 adds 40: 194 gives 234 and 195 just reaches the ceiling of
    // 235. At -1, 40 would fall to 0 and stops at 16. Contrast -1 removes all distance from the
    // pivot, so both 0 and 255 give 126. In the chroma rows, saturation scales the distance from
    // 128: at 0.5, 138 gives 128 + 10 x 1.5 = 143. Temperature 1 then moves U down and V up by 14,
    // so U 20 would become 6 and stops at 16, and V 230 would become 244 and stops at 240.
    const Spot spots[] = {
        {"contrast -1 flattens luma", make(Look::none, 0, -1), 'y', 0, 126},
        {"contrast -1 flattens luma", make(Look::none, 0, -1), 'y', 255, 126},
        {"black_white y0", make(Look::black_white), 'y', 0, 16},
        {"black_white y128", make(Look::black_white), 'y', 128, 128},
        {"black_white y255", make(Look::black_white), 'y', 255, 235},
        {"black_white drops colour", make(Look::black_white, 0, 0, 1, 1), 'u', 0, 128},
        {"black_white drops colour", make(Look::black_white, 0, 0, -1, -1), 'v', 255, 128},
        {"temperature 1", make(Look::none, 0, 0, 0, 1), 'u', 128, 114},
        {"temperature 1", make(Look::none, 0, 0, 0, 1), 'v', 128, 142},
        {"temperature 1", make(Look::none, 0, 0, 0, 1), 'u', 100, 86},
        {"temperature 1", make(Look::none, 0, 0, 0, 1), 'v', 100, 114},
        {"temperature 1 clamps", make(Look::none, 0, 0, 0, 1), 'u', 20, 16},
        {"temperature 1 clamps", make(Look::none, 0, 0, 0, 1), 'v', 230, 240},
        {"temperature -1", make(Look::none, 0, 0, 0, -1), 'u', 128, 142},
        {"temperature -1", make(Look::none, 0, 0, 0, -1), 'v', 128, 114},
        {"warm", make(Look::warm), 'u', 128, 123},
        {"warm", make(Look::warm), 'v', 128, 133},
        {"cool", make(Look::cool), 'u', 128, 133},
        {"cool", make(Look::cool), 'v', 128, 123},
        {"fade", make(Look::fade), 'y', 0, 34},
        {"fade", make(Look::fade), 'y', 255, 225},
        {"fade", make(Look::fade), 'u', 0, 38},
        {"fade", make(Look::fade), 'u', 255, 217},
        {"vivid", make(Look::vivid), 'y', 0, 16},
        {"vivid", make(Look::vivid), 'y', 100, 96},
        {"vivid", make(Look::vivid), 'y', 128, 128},
        {"vivid", make(Look::vivid), 'u', 138, 142},
        {"studio", make(Look::studio), 'y', 128, 130},
        {"studio", make(Look::studio), 'y', 0, 16},
        {"studio", make(Look::studio), 'u', 138, 139},
        {"studio", make(Look::studio), 'v', 118, 117},
        {"brightness 1", make(Look::none, 1), 'y', 0, 40},
        {"brightness 1", make(Look::none, 1), 'y', 195, 235},
        {"brightness 1", make(Look::none, 1), 'y', 194, 234},
        {"brightness -1", make(Look::none, -1), 'y', 255, 215},
        {"brightness -1", make(Look::none, -1), 'y', 40, 16},
        {"saturation -1 removes colour", make(Look::none, 0, 0, -1), 'u', 10, 128},
        {"saturation 0.5", make(Look::none, 0, 0, 0.5f), 'u', 138, 143},
        {"saturation 0.5 clamps", make(Look::none, 0, 0, 0.5f), 'v', 0, 16},
        {"contrast 1", make(Look::none, 0, 1), 'y', 130, 135},
        {"clamped before use", make(Look::none, 5), 'y', 0, 40},
        {"not a number counts as 0", make(Look::warm, std::nanf("")), 'y', 128, 128},
    };
    for (const auto& spot : spots) {
        const auto tables = effects::build_tables(spot.effects);
        // No row here may use settings that change nothing, since the identity flag has to be
        // false for each of them.
        EXPECT_FALSE(tables.identity) << spot.what;
        EXPECT_EQ(entry(tables, spot.table, spot.index), spot.expected)
            << spot.what << ": " << spot.table << "[" << spot.index << "]";
    }
}

TEST(EffectTables, IdentityOnlyWhenNothingChanges) {
    EXPECT_TRUE(effects::build_tables(Effects{}).identity);
    // Blur changes no picture.
    Effects blurred;
    // Blur has no part in the tables, so even full strength must leave the identity flag set.
    blurred.blur = true;
    blurred.blur_strength = 1;
    EXPECT_TRUE(effects::build_tables(blurred).identity);
    // Adjustments that cancel a look's offsets exactly.
    EXPECT_TRUE(effects::build_tables(make(Look::warm, 0, 0, -0.05f, -0.35f)).identity);
    // Cancelling the contrast is not enough here: this look also sets U and V to 128 whatever the
    // saturation, so its tables can never be the identity.
    EXPECT_FALSE(effects::build_tables(make(Look::black_white, 0, -0.1f)).identity);

    const auto identity = effects::build_tables(Effects{});
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(identity.y[i], i);
        ASSERT_EQ(identity.u[i], i);
        ASSERT_EQ(identity.v[i], i);
    }
    // One whole group plus three spare bytes. Values such as 1 and 252 lie outside video range, so
    // a pass that clamped them would show up.
    std::vector<uint8_t> frame = {1, 2, 3, 4, 250, 251, 252};
    const auto before = frame;
    effects::apply_tables(identity, frame);
    EXPECT_EQ(frame, before);
}

TEST(EffectTables, NonIdentityTablesStayInVideoRange) {
    const float adjustments[] = {-1, -0.3f, 0, 0.45f, 1};
    for (Look look : effects::kLooks) {
        for (float a : adjustments) {
            // Covers brightness alone, contrast alone, saturation against an opposite temperature,
            // and all four together, where offsets add up and reach the limits soonest.
            for (const auto& e : {make(look, a), make(look, 0, a), make(look, 0, 0, a, -a), make(look, a, a, a, a)}) {
                const auto t = effects::build_tables(e);
                // Identity tables map 0 to 0 and 255 to 255, outside the limits below. Look::none
                // with a = 0 is such a case.
                if (t.identity) continue;
                for (int i = 0; i < 256; ++i) {
                    ASSERT_GE(t.y[i], 16);
                    ASSERT_LE(t.y[i], 235);
                    ASSERT_GE(t.u[i], 16);
                    ASSERT_LE(t.u[i], 240);
                    ASSERT_GE(t.v[i], 16);
                    ASSERT_LE(t.v[i], 240);
                }
            }
        }
    }
}

TEST(EffectTables, LookOffsetsClampAfterAdding) {
    // Vivid adds 0.4 saturation: 0.8 and 1 both end at 1.
    const auto over = effects::build_tables(make(Look::vivid, 0, 0, 0.8f));
    const auto full = effects::build_tables(make(Look::vivid, 0, 0, 1));
    // 0.5 + 0.4 = 0.9 stays under the limit. Its tables must differ, which shows that the two
    // equal results above come from clamping and not from saturation being ignored.
    const auto less = effects::build_tables(make(Look::vivid, 0, 0, 0.5f));
    EXPECT_EQ(over.u, full.u);
    EXPECT_EQ(over.v, full.v);
    EXPECT_NE(less.u, full.u);
}

TEST(EffectTables, ApplyReplacesWholeGroupsOnly) {
    // Not const, because the pair tables are dropped further down to force the byte-by-byte path.
    auto tables = effects::build_tables(make(Look::fade, 0.2f, 0.1f, -0.4f, 0.6f));
    ASSERT_TRUE(tables.pairs);
    std::mt19937 random(7);
    // 1001 groups plus 3 bytes. The odd group count leaves a remainder for any loop that takes
    // groups two, four or eight at a time, and the last 3 bytes form no group. The fixed seed
    // gives the same frame on each run.
    std::vector<uint8_t> frame(4 * 1001 + 3);
    for (auto& b : frame) b = static_cast<uint8_t>(random());
    const auto original = frame;

    effects::apply_tables(tables, frame);
    // The condition stops before the incomplete group, whose three bytes must come out unchanged.
    for (size_t g = 0; g + 4 <= original.size(); g += 4) {
        ASSERT_EQ(frame[g], tables.y[original[g]]) << g;
        ASSERT_EQ(frame[g + 1], tables.u[original[g + 1]]) << g;
        ASSERT_EQ(frame[g + 2], tables.y[original[g + 2]]) << g;
        ASSERT_EQ(frame[g + 3], tables.v[original[g + 3]]) << g;
    }
    EXPECT_EQ(frame[frame.size() - 3], original[frame.size() - 3]);
    EXPECT_EQ(frame[frame.size() - 2], original[frame.size() - 2]);
    EXPECT_EQ(frame[frame.size() - 1], original[frame.size() - 1]);

    // The portable pass (pair tables) and tables put together without the
    // pair tables (byte by byte) give the same bytes as apply_tables, which
    // runs the wide kernel where the processor has it.
    auto portable = original;
    effects::detail::apply_tables_portable(tables, portable);
    EXPECT_EQ(portable, frame);
    // Only the pair tables go; y, u and v stay. From here on, tables stands for the byte-by-byte
    // path, including at the end of this test.
    tables.pairs.reset();
    auto bytewise = original;
    effects::detail::apply_tables_portable(tables, bytewise);
    EXPECT_EQ(bytewise, frame);

    // Every (Y, U) and (Y, V) pair at least once.
    std::vector<uint8_t> all(65536 * 4);
    // The low byte goes to Y0 and V, the high byte to Y1 and U. For i = 0x1234 the group is 34 12
    // 12 34, so both (Y0, U) and (Y1, V) run through all 65536 combinations.
    for (uint32_t i = 0; i < 65536; ++i) {
        all[i * 4] = static_cast<uint8_t>(i);
        all[i * 4 + 1] = static_cast<uint8_t>(i >> 8);
        all[i * 4 + 2] = static_cast<uint8_t>(i >> 8);
        all[i * 4 + 3] = static_cast<uint8_t>(i);
    }
    auto with_pairs = all;
    // Built again from the same settings, because tables has lost its pair tables.
    const auto built = effects::build_tables(make(Look::fade, 0.2f, 0.1f, -0.4f, 0.6f));
    effects::detail::apply_tables_portable(built, with_pairs);
    auto wide = all;
    effects::apply_tables(built, wide);
    // Overwrites the input itself, so it has to come after the copies for the other two paths are
    // taken.
    effects::detail::apply_tables_portable(tables, all);
    EXPECT_EQ(with_pairs, all);
    EXPECT_EQ(wide, all);
    // Printed and not asserted, as a processor without the wide kernel is a valid place to run.
    // The output tells whether the comparison above covered it.
    std::printf("wide table kernel: %s\n", effects::detail::wide_tables_kernel() ? "yes" : "no");
}

TEST(EffectsSlot, StoreClampsAndSharesTables) {
    EffectsSlot slot;
    EXPECT_EQ(slot.effects(), Effects{});
    // A new slot already holds tables, so a reader can use them before the first store.
    ASSERT_TRUE(slot.tables());
    EXPECT_TRUE(slot.tables()->identity);

    Effects e = make(Look::studio, 3, -2, std::nanf(""), 0.5f);
    e.blur = true;
    e.blur_strength = 7;
    // The slot keeps the clamped settings, not the ones passed in: 3 becomes 1, -2 becomes -1, NaN
    // becomes 0 and strength 7 becomes 1.
    effects::store(slot, e);
    Effects expected = make(Look::studio, 1, -1, 0, 0.5f);
    expected.blur = true;
    expected.blur_strength = 1;
    EXPECT_EQ(slot.effects(), expected);

    // A frame in progress keeps its tables after they are replaced.
    const auto in_use = slot.tables();
    EXPECT_EQ(in_use->y[0], effects::build_tables(expected).y[0]);
    effects::store(slot, Effects{});
    EXPECT_TRUE(slot.tables()->identity);
    EXPECT_FALSE(in_use->identity);
    // The slot has let go of the replaced tables, so this reader is their last owner and they are
    // freed when it finishes.
    EXPECT_EQ(in_use.use_count(), 1);

    Effects negative;
    // Blur strength runs from 0 to 1, unlike the adjustments, which reach down to -1.
    negative.blur_strength = -0.5f;
    effects::store(slot, negative);
    EXPECT_EQ(slot.effects().blur_strength, 0.0f);
}

TEST(EffectsSlot, StoreWhileFramesRead) {
    EffectsSlot slot;
    std::atomic<bool> stop{false};
    // Takes the tables once per frame and holds them while applying, so a store in between cannot
    // change or free them mid-frame. There are no value checks: the test is that both threads run
    // to the end, and a race detector can watch them.
    std::thread reader([&] {
        std::vector<uint8_t> frame(64, 100);
        while (!stop) {
            const auto tables = slot.tables();
            effects::apply_tables(*tables, frame);
        }
    });
    // Goes round seven looks and brightness 0 to 0.49, so the tables keep changing under the
    // reader.
    for (int i = 0; i < 200; ++i) effects::store(slot, make(effects::kLooks[i % 7], 0.01f * (i % 50)));
    // Must be set before join, or the reader never leaves its loop. The join must in turn come
    // before slot and stop, captured by reference, go out of scope.
    stop = true;
    reader.join();
}

TEST(Yuy2ToRgba, ConvertsAndLeavesMissingPixelsBlack) {
    struct Case {
        uint8_t y, u, v;
        std::array<uint8_t, 4> rgba;
    };
    // Luma has 16 taken off before scaling, so 16 gives 0 and 235 gives 219 x 1.164 = 254.9,
    // rounded to 255. With U and V at 128 the three colour channels are equal.
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},
        {235, 128, 128, {255, 255, 255, 255}},
        {126, 128, 128, {128, 128, 128, 255}},  // 110 x 1.164 = 128.04
        {81, 90, 240, {254, 0, 0, 255}},        // green is -0.5, rounded away to -1
        {145, 54, 34, {0, 255, 1, 255}},        // green 255.59 clamped
        {100, 100, 200, {213, 50, 41, 255}},
        {120, 80, 160, {172, 114, 24, 255}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> yuy2 = {c.y, c.u, c.y, c.v};
        const auto rgba = effects::yuy2_to_rgba(yuy2, 2, 1);
        ASSERT_EQ(rgba.size(), 8u);
        for (int px = 0; px < 2; ++px) {
            // The cast makes the message show a number; a uint8_t would be printed as a character.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(rgba[px * 4 + k], c.rgba[k]) << int(c.y) << " channel " << k;
        }
    }

    // Odd columns take the second luma of their group.
    const std::vector<uint8_t> pair = {16, 128, 235, 128};
    const auto two = effects::yuy2_to_rgba(pair, 2, 1);
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[4], 255);

    // 4x2 picture with only its first row (and one more byte) given.
    std::vector<uint8_t> short_input(4 * 2 + 1, 0);
    for (size_t i = 0; i < 8; i += 2) {
        short_input[i] = 235;
        short_input[i + 1] = 128;
    }
    const auto partial = effects::yuy2_to_rgba(short_input, 4, 2);
    ASSERT_EQ(partial.size(), 4u * 2 * 4);
    // The output still has all 8 pixels. The missing ones are black but opaque, with alpha 255.
    for (size_t px = 0; px < 8; ++px) {
        const uint8_t expect = px < 4 ? 255 : 0;
        EXPECT_EQ(partial[px * 4], expect) << px;
        EXPECT_EQ(partial[px * 4 + 3], 255) << px;
    }
}

// The text itself must be valid JSON, so that a refusal in the tests below comes from from_json
// and not from the parser.
Result<Effects> read(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.ok()) << text;
    return effects::from_json(*value);
}

TEST(EffectsJson, ReadsObjectsArraysAndTaggedLooks) {
    struct Case {
        const char* text;
        Effects expected;
    };
    Effects blur_only;
    blur_only.blur = true;
    Effects strong;
    strong.look = Look::black_white;
    strong.brightness = 2;  // not clamped here
    strong.blur_strength = 0.25f;
    Effects large_int = make(Look::none, 5e9f, -3);
    // 1e300 and -1e39 are beyond the range of float, about 3.4e38, and turn into infinities
    // instead of being refused.
    Effects big = make(Look::none, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    // Unknown look names fall back to none, unknown keys are skipped, and for a repeated key the
    // last one wins. Keys are case-sensitive: "BRIGHTNESS":"x" passes only because it is not taken
    // for brightness, where a string is refused. Arrays fill the fields in order, so -0.25 lands
    // in saturation, and absent entries keep their defaults.
    const Case cases[] = {
        {"{}", Effects{}},
        {R"({"look":"warm"})", make(Look::warm)},
        {R"({"look":"Warm"})", Effects{}},
        {R"({"look":"sepia"})", Effects{}},
        {R"({"look":{"vivid":null}})", make(Look::vivid)},
        {R"({"look":"black_white","brightness":2,"blur_strength":0.25})", strong},
        {R"({"blur":true,"other":[1,{"x":2}],"BRIGHTNESS":"x"})", blur_only},
        {R"({"brightness":5000000000,"contrast":-3})", large_int},
        {R"({"brightness":1e300,"contrast":-1e39})", big},
        {R"({"look":"warm","look":"cool"})", make(Look::cool)},
        {R"(["fade",0.5,0,-0.25])", make(Look::fade, 0.5f, 0, -0.25f)},
        {R"([])", Effects{}},
    };
    for (const auto& c : cases) {
        const auto got = read(c.text);
        ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
        EXPECT_EQ(*got, c.expected) << c.text;
    }
    // Tiny values keep their sign.
    const auto tiny = read(R"({"brightness":-1e-60})");
    ASSERT_TRUE(tiny.ok());
    // -1e-60 is too small for a float and becomes -0.0. That compares equal to 0, so only the sign
    // bit can show the difference.
    EXPECT_TRUE(std::signbit(tiny->brightness));
}

TEST(EffectsJson, RefusesWrongKinds) {
    // A look given as an object needs exactly one key with a null value. An array may hold at most
    // the seven fields, so the eighth entry is refused. Numbers and booleans do not stand in for
    // each other.
    const char* bad[] = {
        R"({"look":3})",
        R"({"look":null})",
        R"({"look":{"warm":null,"cool":null}})",
        R"({"look":{"warm":1}})",
        R"({"look":{}})",
        R"({"brightness":"0.5"})",
        R"({"brightness":null})",
        R"({"blur":1})",
        R"({"blur_strength":true})",
        R"(["none",0,0,0,0,false,0.6,1])",
        R"([1])",
        R"("warm")",
        R"(null)",
        R"(0.5)",
    };
    for (const char* text : bad) EXPECT_FALSE(read(text).ok()) << text;
}

TEST(EffectsJson, WritesEveryKeyInOrder) {
    json::Writer w;
    effects::write_json(w, Effects{});
    EXPECT_EQ(w.str(),
              R"({"look":"none","brightness":0.0,"contrast":0.0,"saturation":0.0,"temperature":0.0,)"
              R"("blur":false,"blur_strength":0.6})");

    // NaN and infinity have no JSON number and are written as null. Reading refuses a null
    // brightness, so only finite settings can be relied on to make the round trip.
    Effects e = make(Look::black_white, -0.05f, 1, std::nanf(""), 0.1f);
    e.blur = true;
    e.blur_strength = std::numeric_limits<float>::infinity();
    json::Writer w2;
    effects::write_json(w2, e);
    EXPECT_EQ(w2.str(),
              R"({"look":"black_white","brightness":-0.05,"contrast":1.0,"saturation":null,"temperature":0.1,)"
              R"("blur":true,"blur_strength":null})");

    // Every look and odd float reads back as written.
    for (Look look : effects::kLooks) {
        // Values with no exact short decimal form: the writer must give enough digits for the same
        // float to come back, as the comparison is exact.
        Effects f = make(look, 0.1f, -0.333333343f, 1e-7f, 0.7f);
        f.blur_strength = 0.123456789f;
        json::Writer out;
        effects::write_json(out, f);
        const auto back = read(out.str());
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, f) << out.str();
    }
}

TEST(Thumbnail, HeightKeepsProportionsWithinTwoAndSixHundredForty) {
    struct Case {
        uint32_t width, height, thumbnail;
    };
    // The height is 160 x height / width, rounded down to an even number and kept within 2 to 640.
    // 1080x1920 gives 284.4, so 284; 160x3 gives 3, so 2. A width of 0 must not divide by zero,
    // and the last case overflows 32 bits when multiplied by 160.
    const Case cases[] = {{1920, 1080, 90}, {1080, 1920, 284}, {160, 4000, 640}, {4000, 10, 2},
                          {1920, 37, 2},    {160, 3, 2},       {0, 5, 640}, {1, 4294967295u, 640}};
    for (const auto& c : cases) {
        EXPECT_EQ(effects::thumbnail_height(c.width, c.height), c.thumbnail) << c.width << "x" << c.height;
    }
}

TEST(Thumbnail, CopiesWholeMacropixelsFromSpreadRowsAndColumns) {
    // Each source macropixel carries its row and column: Y0 = row, U = column
    // (low byte), Y1 = column / 256, V = 7.
    const uint32_t w = 640, h = 360;
    std::vector<uint8_t> frame(size_t{w} * h * 2);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t m = 0; m < w / 2; ++m) {
            // A macropixel is two pixels in four bytes, hence m * 2 pixels and two bytes for each.
            uint8_t* p = &frame[(size_t{r} * w + m * 2) * 2];
            p[0] = static_cast<uint8_t>(r);
            p[1] = static_cast<uint8_t>(m & 0xFF);
            p[2] = static_cast<uint8_t>(m >> 8);
            p[3] = 7;
        }
    }
    const auto thumb = effects::downscale_yuy2(frame, w, h);
    const uint32_t th = effects::thumbnail_height(w, h);
    ASSERT_EQ(th, 90u);
    ASSERT_EQ(thumb.size(), 160u * 90 * 2);
    for (uint32_t i = 0; i < th; ++i) {
        for (uint32_t j = 0; j < 80; ++j) {
            const uint8_t* p = &thumb[(size_t{i} * 160 + j * 2) * 2];
            // Every fourth macropixel is taken: j = 79 gives 316, stored as U = 60 and Y1 = 1.
            // Averaging neighbours, or mixing bytes from two macropixels, would break these
            // numbers.
            const uint32_t source_column = j * (w / 2) / 80;
            // Rows pass 255, so both sides are cut to a byte: i = 89 comes from row 356, stored as
            // 100.
            ASSERT_EQ(p[0], static_cast<uint8_t>(i * h / th)) << i << "," << j;
            ASSERT_EQ(p[1] | (p[2] << 8), source_column) << i << "," << j;
            ASSERT_EQ(p[3], 7);
        }
    }
}

TEST(Thumbnail, ShortOrTooNarrowFramesGiveBlack) {
    struct Case {
        uint32_t width, height;
        size_t bytes;
    };
    // One byte too few, a width without a single whole macropixel although its 200 bytes are
    // complete, and no data. The 0xEE filling tells copied bytes from black, which is 0x10 for
    // luma and 0x80 for chroma.
    for (const Case& c : {Case{640, 360, 640 * 360 * 2 - 1}, Case{1, 100, 200}, Case{640, 360, 0}}) {
        const std::vector<uint8_t> frame(c.bytes, 0xEE);
        const auto thumb = effects::downscale_yuy2(frame, c.width, c.height);
        ASSERT_EQ(thumb.size(), size_t{160} * effects::thumbnail_height(c.width, c.height) * 2);
        for (size_t i = 0; i < thumb.size(); ++i) ASSERT_EQ(thumb[i], i % 2 ? 0x80 : 0x10) << i;
    }
    // Padded rows: the last row needs only the picture's bytes, and a stride
    // below the picture's row is refused.
    struct Strided {
        uint64_t stride;
        size_t bytes;
        bool black;
    };
    // A picture row is 640 x 2 = 1280 bytes, so a stride of 1300 has 20 bytes of padding that the
    // last row may lack. One byte less gives black. A stride of 1278 would make rows overlap and
    // is refused even with plenty of data.
    for (const Strided& c : {Strided{1300, 1300 * 359 + 1280, false}, Strided{1300, 1300 * 359 + 1279, true},
                             Strided{1278, 1300 * 360, true}}) {
        const std::vector<uint8_t> frame(c.bytes, 0xEE);
        const auto thumb = effects::downscale_yuy2(frame, 640, 360, c.stride);
        ASSERT_EQ(thumb.size(), size_t{160} * 90 * 2);
        EXPECT_EQ(thumb[0], c.black ? 0x10 : 0xEE) << c.stride << " " << c.bytes;
    }
}

}  // namespace
}  // namespace vantorel
