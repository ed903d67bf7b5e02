/*
 * Checks the toolkit's icons first as plain geometry and then as drawn vertices. The geometry
 * tests ask theme::icon_shapes for a corner, a size and a kind, and compare the returned strokes,
 * points and radii with a 24-unit grid scaled by size / 24. The ThemeIconsDrawn tests send an icon
 * through theme::draw_icon inside a headless frame and read back just the vertices it added. Shape
 * order matters throughout, because the tests pick shapes by index.
 */
#include "apps/window/theme/icons.hpp"
#include "tests/support/ui/headless.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vantorel {
namespace {

using theme::IconKind;
using theme::IconShape;
using Type = theme::IconShape::Type;

// Written out by hand: an IconKind missing here gets neither the stroke check nor the drawing
// check.
constexpr IconKind kAll[] = {IconKind::Gear, IconKind::ChevronDown, IconKind::Mirror, IconKind::Light, IconKind::Camera,
                             IconKind::Play, IconKind::Mic,         IconKind::MicOff, IconKind::Plus, IconKind::ChevronRight};

void expect_point(ImVec2 got, float x, float y) {
    EXPECT_NEAR(got.x, x, 1e-4);
    EXPECT_NEAR(got.y, y, 1e-4);
}

TEST(ThemeIcons, StrokeWidthsScaleWithAMinimum) {
    // Teeth are 3 units wide and other strokes 1.8, times size / 24, but no stroke goes under 1.2.
    // At 12 px, 1.8 × 0.5 = 0.9 is raised to 1.2, while the teeth's 1.5 stays.
    const struct {
        float size;
        float standard;
        float teeth;
    } cases[] = {{18, 1.35f, 2.25f}, {12, 1.2f, 1.5f}, {24, 1.8f, 3.0f}};
    for (const auto& c : cases) {
        for (IconKind kind : kAll) {
            const auto shapes = theme::icon_shapes(ImVec2(0, 0), c.size, kind);
            for (size_t i = 0; i < shapes.size(); ++i) {
                const IconShape& s = shapes[i];
                if (s.type == Type::filled) continue;
                // The gear's first eight shapes are its teeth; the two circles after them use the
                // standard width.
                const bool tooth = kind == IconKind::Gear && i < 8;
                EXPECT_NEAR(s.stroke, tooth ? c.teeth : c.standard, 1e-5)
                    << "size " << c.size << " kind " << static_cast<int>(kind) << " shape " << i;
            }
        }
    }
}

TEST(ThemeIcons, GridMapsOntoTheSquare) {
    // 24 px: one unit per pixel, offset by the square's corner.
    const auto chevron = theme::icon_shapes(ImVec2(100, 50), 24, IconKind::ChevronDown);
    ASSERT_EQ(chevron.size(), 1u);
    EXPECT_EQ(chevron[0].type, Type::polyline);
    // Grid point (12, 15) moved by the corner (100, 50).
    expect_point(chevron[0].points[1], 112, 65);

    const auto gear = theme::icon_shapes(ImVec2(0, 0), 24, IconKind::Gear);
    ASSERT_EQ(gear.size(), 10u);
    // The tooth at 45° starts on the radius-7 circle about (12, 12): 12 + 7 × cos 45° = 16.94975.
    expect_point(gear[1].points[0], 16.94975f, 16.94975f);
    expect_point(gear[2].points[1], 12, 22);  // 90° is straight down on screen
    expect_point(gear[6].points[1], 12, 2);
    EXPECT_EQ(gear[8].radius, 7.0f);
    EXPECT_EQ(gear[9].radius, 3.0f);
}

TEST(ThemeIcons, MicrophoneShapes) {
    const auto mic = theme::icon_shapes(ImVec2(0, 0), 18, IconKind::Mic);
    ASSERT_EQ(mic.size(), 3u);
    EXPECT_EQ(mic[0].type, Type::rounded_rect);
    EXPECT_EQ(mic[0].radius, 2.0f);  // 3 × 0.75 = 2.25, rounded
    // The holder is a half circle of radius 6.5 about (12, 11), cut into 12 steps, so index 6 is
    // its lowest point.
    ASSERT_EQ(mic[1].points.size(), 13u);
    expect_point(mic[1].points[0], 5.5f * 0.75f, 11 * 0.75f);
    expect_point(mic[1].points[6], 12 * 0.75f, 17.5f * 0.75f);
    expect_point(mic[1].points[12], 18.5f * 0.75f, 11 * 0.75f);

    const auto off = theme::icon_shapes(ImVec2(0, 0), 24, IconKind::MicOff);
    ASSERT_EQ(off.size(), 4u);  // the whole microphone, then the slash on top
    EXPECT_EQ(off.back().type, Type::line);
    expect_point(off.back().points[0], 4, 3);
    expect_point(off.back().points[1], 20, 21);
}

TEST(ThemeIcons, FillsAndPlus) {
    const auto mirror = theme::icon_shapes(ImVec2(0, 0), 24, IconKind::Mirror);
    ASSERT_EQ(mirror.size(), 5u);
    EXPECT_FALSE(mirror[0].fill);
    EXPECT_TRUE(mirror[1].fill);
    const auto play = theme::icon_shapes(ImVec2(0, 0), 24, IconKind::Play);
    ASSERT_EQ(play.size(), 1u);
    EXPECT_TRUE(play[0].fill);
    EXPECT_EQ(play[0].stroke, 0.0f);
    const auto plus = theme::icon_shapes(ImVec2(0, 0), 24, IconKind::Plus);
    ASSERT_EQ(plus.size(), 2u);
    expect_point(plus[0].points[0], 6, 12);
    expect_point(plus[1].points[1], 12, 18);
}

class ThemeIconsDrawn : public ::testing::Test {
protected:
    testing::Headless ui;

    // Draws one icon without anti-aliasing, so a line of width w is a quad
    // whose corners lie w/2 either side of the line.
    std::vector<ImDrawVert> draw(IconKind kind, ImVec2 at, float size) {
        ui.frame([&] {
            ImDrawList* d = ImGui::GetWindowDrawList();
            // Anti-aliasing would add transparent fringe vertices, which break both the width and
            // the colour checks.
            d->Flags &= ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex |
                          ImDrawListFlags_AntiAliasedFill);
            // The window may already have vertices of its own, so only those after this mark
            // belong to the icon.
            const int start = d->VtxBuffer.Size;
            theme::draw_icon(d, at, size, kind, IM_COL32(1, 2, 3, 255));
            verts.assign(d->VtxBuffer.Data + start, d->VtxBuffer.Data + d->VtxBuffer.Size);
        });
        return verts;
    }
    std::vector<ImDrawVert> verts;
};

TEST_F(ThemeIconsDrawn, GearToothIsTwoPointTwoFiveWideAtEighteen) {
    const auto v = draw(IconKind::Gear, ImVec2(100, 100), 18);
    ASSERT_GE(v.size(), 4u);
    // The first tooth runs right from (19, 12) to (22, 12): a horizontal quad.
    float lo = 1e9f, hi = -1e9f;
    // Without anti-aliasing a line segment is four vertices, so the first four are the whole first
    // tooth.
    for (size_t i = 0; i < 4; ++i) lo = std::min(lo, v[i].pos.y), hi = std::max(hi, v[i].pos.y);
    EXPECT_NEAR(hi - lo, 2.25f, 1e-3);
    // ImGui strokes lines through pixel centres: half a pixel down.
    EXPECT_NEAR((hi + lo) / 2, 100 + 12 * 0.75f + 0.5f, 1e-3);
}

TEST_F(ThemeIconsDrawn, EveryIconStaysNearItsSquareInItsColour) {
    for (IconKind kind : kAll) {
        const auto v = draw(kind, ImVec2(200, 300), 18);
        ASSERT_FALSE(v.empty()) << static_cast<int>(kind);
        for (const ImDrawVert& p : v) {
            EXPECT_EQ(p.col, IM_COL32(1, 2, 3, 255));
            // The 2 px margin leaves room for stroke widths and the half-pixel shift.
            EXPECT_GE(p.pos.x, 200 - 2.0f);
            EXPECT_LE(p.pos.x, 218 + 2.0f);
            EXPECT_GE(p.pos.y, 300 - 2.0f);
            EXPECT_LE(p.pos.y, 318 + 2.0f);
        }
    }
}

TEST_F(ThemeIconsDrawn, ZeroSizeDrawsNothing) {
    EXPECT_TRUE(draw(IconKind::Gear, ImVec2(10, 10), 0).empty());
    // NaN compares false with everything, so a plain "size <= 0" guard would let it through.
    EXPECT_TRUE(draw(IconKind::Gear, ImVec2(10, 10), std::nanf("")).empty());
}

}  // namespace
}  // namespace vantorel
