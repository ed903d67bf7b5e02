/*
 * Pins the window theme to exact values: palette colours, ImGui style, text styles and the fonts
 * baked into the atlas. The palette and style tests work on plain values and on local ImGuiStyle
 * objects. The font tests share a fixture with a headless ImGui, look fonts up by family and pixel
 * size, and measure text or glyphs with what they get. The handler for missing fonts is state that
 * outlives a test, so the test that installs one also takes it out again.
 */
#include "apps/window/theme/fonts.hpp"
#include "apps/window/theme/palette.hpp"
#include "apps/window/theme/style.hpp"
#include "apps/window/theme/widgets.hpp"
#include "tests/support/ui/headless.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

using theme::Family;
using theme::Rgb;

TEST(ThemePalette, ValuesAreTheNamedColours) {
    const struct {
        Rgb got;
        Rgb want;
    } cases[] = {
        {theme::TEXT, {245, 245, 247}},          {theme::TEXT_SECONDARY, {161, 161, 168}},
        {theme::TEXT_MUTED, {138, 138, 144}},    {theme::TEXT_SOFT, {211, 211, 215}},
        {theme::ACCENT, {255, 200, 0}},          {theme::ON_ACCENT, {20, 17, 0}},
        {theme::ACCENT_TINT, {43, 38, 19}},      {theme::GOOD, {34, 197, 94}},
        {theme::WARN, {245, 158, 11}},           {theme::BAD, {239, 68, 68}},
        {theme::OUTLINE, {35, 35, 39}},          {theme::OUTLINE_STRONG, {44, 44, 48}},
        {theme::SURFACE_PANEL, {14, 14, 16}},    {theme::SURFACE_BAR, {18, 18, 20}},
        {theme::SURFACE_WINDOW, {20, 20, 22}},   {theme::CHIP_IDLE, {24, 24, 26}},
        {theme::WIDGET_IDLE, {28, 27, 32}},      {theme::WIDGET_HOVER, {38, 37, 43}},
        {theme::TRACK, {59, 59, 59}},
    };
    // EXPECT carries on after a mismatch, so one run shows each colour that differs.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Straight alpha leaves the colour channels alone. At alpha 153, which is 0.6, premultiplied
// accent would come out as 153, 120, 0, and the second check would fail. The first check covers
// the default alpha of 255.
TEST(ThemePalette, U32IsStraightAlphaInImGuiOrder) {
    EXPECT_EQ(theme::u32(theme::ACCENT), IM_COL32(255, 200, 0, 255));
    EXPECT_EQ(theme::u32(theme::ACCENT, 153), IM_COL32(255, 200, 0, 153));
}

// Compares with a tolerance because the channels are floats. One step of an 8-bit channel is about
// 0.0039, far above 1e-6, so colours a single step apart still count as different.
bool same(const ImVec4& a, const ImVec4& b) {
    return std::abs(a.x - b.x) < 1e-6f && std::abs(a.y - b.y) < 1e-6f && std::abs(a.z - b.z) < 1e-6f &&
           std::abs(a.w - b.w) < 1e-6f;
}

TEST(ThemeStyle, ColoursMapTheWidgetStates) {
    ImGuiStyle s;
    theme::apply(s);
    ImGuiStyle dark;
    // Given a style, StyleColorsDark fills that one and not the current context's, which makes it
    // a clean reference for the slots the theme leaves alone.
    ImGui::StyleColorsDark(&dark);
    const struct {
        ImGuiCol col;
        ImVec4 want;
    } cases[] = {
        {ImGuiCol_Text, theme::vec4(theme::TEXT)},
        {ImGuiCol_WindowBg, theme::vec4(theme::SURFACE_WINDOW)},
        {ImGuiCol_PopupBg, theme::vec4(theme::SURFACE_WINDOW)},
        {ImGuiCol_FrameBg, theme::vec4(theme::WIDGET_IDLE)},
        {ImGuiCol_FrameBgHovered, theme::vec4(theme::WIDGET_HOVER)},
        {ImGuiCol_FrameBgActive, theme::vec4(theme::WIDGET_HOVER)},
        {ImGuiCol_Button, theme::vec4(theme::WIDGET_IDLE)},
        {ImGuiCol_ButtonHovered, theme::vec4(theme::WIDGET_HOVER)},
        {ImGuiCol_ButtonActive, theme::vec4(theme::WIDGET_HOVER)},
        {ImGuiCol_Border, theme::vec4(theme::OUTLINE_STRONG)},
        {ImGuiCol_Separator, theme::vec4(theme::OUTLINE)},
        {ImGuiCol_TextSelectedBg, theme::vec4(theme::ACCENT)},
        {ImGuiCol_Header, theme::vec4(theme::ACCENT)},
        {ImGuiCol_TableRowBgAlt, theme::vec4(theme::SURFACE_BAR)},
        {ImGuiCol_ModalWindowDimBg, ImVec4(0.0f, 0.0f, 0.0f, 100.0f / 255.0f)},
        // Everything not named keeps the dark base.
        {ImGuiCol_PlotLines, dark.Colors[ImGuiCol_PlotLines]},
    };
    // The slot's ImGui name goes into the message, since four floats would not tell which row
    // failed.
    for (const auto& c : cases) EXPECT_TRUE(same(s.Colors[c.col], c.want)) << ImGui::GetStyleColorName(c.col);
}

TEST(ThemeStyle, SizesAndSpacing) {
    ImGuiStyle s;
    theme::apply(s);
    const struct {
        const char* name;
        float got;
        float want;
    } cases[] = {
        {"FrameRounding", s.FrameRounding, 10},   {"WindowRounding", s.WindowRounding, 14},
        {"PopupRounding", s.PopupRounding, 10},   {"FrameBorderSize", s.FrameBorderSize, 1},
        {"WindowBorderSize", s.WindowBorderSize, 1}, {"ItemSpacing.x", s.ItemSpacing.x, 8},
        {"ItemSpacing.y", s.ItemSpacing.y, 8},    {"FramePadding.x", s.FramePadding.x, 14},
        {"FramePadding.y", s.FramePadding.y, 13}, {"DisabledAlpha", s.DisabledAlpha, 0.5f},
    };
    // Exact comparison is fine here: small whole numbers and 0.5 have exact float values.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ThemeStyle, TextStyles) {
    const struct {
        theme::TextStyle style;
        Family family;
        float px;
    } cases[] = {
        {theme::TextStyle::small, Family::proportional, 12},  {theme::TextStyle::body, Family::proportional, 14},
        {theme::TextStyle::button, Family::proportional, 14}, {theme::TextStyle::heading, Family::semibold, 18},
        {theme::TextStyle::monospace, Family::monospace, 13},
    };
    for (const auto& c : cases) {
        // Yields only a family and a size, so no atlas is needed. Each pair must also be a baked
        // one, as the lists in EveryUsedSizeIsBakedAtItsSize show: semibold 18 and monospace 13
        // are both there.
        const theme::FontSpec f = theme::text_style(c.style);
        EXPECT_EQ(f.family, c.family);
        EXPECT_EQ(f.px, c.px);
    }
}

class ThemeFonts : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for every test, so each one starts with its own headless
    // ImGui, ready before the test body runs.
    testing::Headless ui;
};

TEST_F(ThemeFonts, EveryUsedSizeIsBakedAtItsSize) {
    // Written out by hand and not taken from baked_sizes, because a size dropped from the bake
    // would then vanish from the test too.
    const struct {
        Family family;
        std::vector<float> sizes;
    } cases[] = {
        {Family::proportional, {10, 11.5f, 12, 13, 14, 16, 18, 20, 22, 24, 28}},
        {Family::semibold, {11.5f, 12, 13, 14, 15, 16, 18, 20, 22, 24, 28}},
        {Family::monospace, {12, 13}},
    };
    for (const auto& c : cases) {
        for (float px : c.sizes) {
            ImFont* f = theme::font(c.family, px);
            // ASSERT, because the next line dereferences the font.
            ASSERT_NE(f, nullptr) << static_cast<int>(c.family) << " " << px;
            EXPECT_EQ(f->FontSize, px);
        }
    }
}

// The lookup is exact and separate for each family: 17 lies between two baked sizes, 11.4 is just
// under 11.5, 14 is above the largest monospace size, and 10 is baked for proportional but not for
// semibold.
TEST_F(ThemeFonts, UnbakedSizeIsNull) {
    EXPECT_EQ(theme::font(Family::proportional, 17), nullptr);
    EXPECT_EQ(theme::font(Family::proportional, 11.4f), nullptr);
    EXPECT_EQ(theme::font(Family::monospace, 14), nullptr);
    EXPECT_EQ(theme::font(Family::semibold, 10), nullptr);
}

// The handler is passed as a plain function address, which can't carry captures, so the sizes are
// collected in a global.
std::vector<float> g_missing_sizes;
void note_missing(Family, float px) { g_missing_sizes.push_back(px); }

TEST_F(ThemeFonts, RequireFontReportsAnUnbakedSizeAndFallsBackToTheNearest) {
    // The global outlives the test, so a repeated run in the same process would otherwise start
    // with old entries.
    g_missing_sizes.clear();
    theme::set_missing_font_handler(&note_missing);
    EXPECT_EQ(theme::require_font(Family::proportional, 14), theme::font(Family::proportional, 14));
    EXPECT_TRUE(g_missing_sizes.empty());
    // 14.25 is 0.25 away from 14 and 1.75 from 16, so 14 wins. For monospace 40 the nearest is the
    // largest baked size, 13.
    EXPECT_EQ(theme::require_font(Family::proportional, 14.25f), theme::font(Family::proportional, 14));
    EXPECT_EQ(theme::require_font(Family::monospace, 40), theme::font(Family::monospace, 13));
    // The handler gets the size that was asked for, not the one used instead, once per miss and in
    // call order. The baked 14 adds nothing.
    EXPECT_EQ(g_missing_sizes, (std::vector<float>{14.25f, 40}));
    // Uninstalled so that later tests don't write into the global.
    theme::set_missing_font_handler(nullptr);
}

TEST_F(ThemeFonts, DefaultIsProportional14AndFamiliesDiffer) {
    EXPECT_EQ(ImGui::GetIO().FontDefault, theme::font(Family::proportional, 14));
    // Regular and semibold are different faces: the same text is wider in semibold.
    const char* t = "Record the meeting";
    // FLT_MAX sets no width limit and a wrap width of 0 turns wrapping off, so x is the width of
    // the whole text on one line.
    const float regular = theme::font(Family::proportional, 14)->CalcTextSizeA(14, FLT_MAX, 0, t).x;
    const float bold = theme::font(Family::semibold, 14)->CalcTextSizeA(14, FLT_MAX, 0, t).x;
    EXPECT_GT(bold, regular);
}

TEST_F(ThemeFonts, PunctuationAndReplacementHaveGlyphs) {
    // All of these lie below 0x10000, so the cast to a 16-bit ImWchar loses nothing.
    const unsigned int chars[] = {0x2026, 0x203A, 0x00B7, 0x00D7, 0x2014, 0x2212, 0x2192, 0xFFFD};
    for (Family family : {Family::proportional, Family::semibold}) {
        // The sizes come from the theme itself here, so a newly baked size is checked without
        // touching this test.
        for (float px : theme::baked_sizes(family)) {
            ImFont* f = theme::font(family, px);
            for (unsigned int c : chars) {
                // FindGlyph would hand back the fallback glyph for a missing character and hide
                // the gap; this variant returns null.
                const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(c));
                ASSERT_NE(g, nullptr) << std::hex << c << " at " << px;
                // The middle dot skips the width check but must still be marked visible.
                if (c != 0x00B7) {
                    EXPECT_GT(g->X1 - g->X0, 0.0f) << std::hex << c;
                }
                EXPECT_TRUE(g->Visible) << std::hex << c;
            }
        }
    }
}

TEST_F(ThemeFonts, CharacterInterLacksComesFromFallback) {
    // An emoji is outside 16-bit ImWchar: it shows as U+FFFD, which Inter
    // lacks and DejaVu Sans provides.
    ImFont* f = theme::font(Family::semibold, 14);
    // Both checks are needed: the font must name U+FFFD as its fallback and must also hold a glyph
    // for it.
    EXPECT_EQ(f->FallbackChar, static_cast<ImWchar>(0xFFFD));
    EXPECT_NE(f->FindGlyphNoFallback(0xFFFD), nullptr);
}

TEST_F(ThemeFonts, SectionHeaderBakeAddsLetterSpacing) {
    ImFont* header = theme::section_header_font();
    ImFont* plain = theme::font(Family::semibold, 11.5f);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->FontSize, 11.5f);
    const float a = header->CalcTextSizeA(11.5f, FLT_MAX, 0, "ABCDE").x;
    const float b = plain->CalcTextSizeA(11.5f, FLT_MAX, 0, "ABCDE").x;
    // The 0.6 px is added to every glyph, the last one included: five letters make 3.0 px, where
    // spacing only the four gaps would give 2.4.
    EXPECT_NEAR(a - b, 5 * 0.6f, 0.01f);
}

TEST_F(ThemeFonts, HeadingAndLabelSizesInAFrame) {
    // The labels have to be drawn in a frame first; the lookups below then find them by their
    // text.
    ui.frame([] {
        theme::label(theme::StyledText{"Body", Family::proportional, 14, theme::TEXT});
        theme::label(theme::semibold("Heading").size(18));
    });
    EXPECT_EQ(ui.find("Body").font_px, 14);
    EXPECT_EQ(ui.find("Heading").font_px, 18);
    // A single line is as high as its font size, with half a pixel allowed for rounding.
    EXPECT_NEAR(ui.find("Heading").rect.GetHeight(), 18, 0.5f);
}

}  // namespace
}  // namespace vantorel
