/*
 * Runs the theme widgets in headless ImGui frames and checks what the calls return, what they draw
 * and which items they leave to be found by label and role. A typical test puts its widget calls
 * in a body, runs one frame to learn where the widget landed, then aims the pointer there and runs
 * further frames with the same body. Pointer and animation state carry over from frame to frame
 * within a test, so the order of moves, clicks and frames matters. Snapping and the sparkline
 * geometry are plain functions, checked without frames.
 */
#include "apps/window/theme/layout.hpp"
#include "apps/window/theme/palette.hpp"
#include "apps/window/theme/style.hpp"
#include "apps/window/theme/widgets.hpp"
#include "tests/support/ui/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using theme::Role;
using Clock = std::chrono::steady_clock;

class ThemeWidgets : public ::testing::Test {
protected:
    testing::Headless ui;

    // Frames to let the pointer rest past the tooltip delay.
    void rest(const std::function<void()>& body) { ui.advance(theme::TOOLTIP_DELAY + 0.05, body); }

    // Looks for an exact match, alpha included, among the vertices of the draw list. A colour
    // caught halfway through an animation matches neither end, so callers let the widget settle
    // first.
    bool draws_colour(ImU32 c) const {
        for (const ImDrawVert& v : ui.draw_list().VtxBuffer)
            if (v.col == c) return true;
        return false;
    }
};

// --- button -------------------------------------------------------------

TEST_F(ThemeWidgets, ButtonIsFortyTallWithFourteenPxCaptionPadding) {
    theme::Response r;
    ui.frame([&] { r = theme::button("Record"); });
    const auto& item = ui.find("Record", Role::button);
    EXPECT_EQ(r.rect.GetHeight(), 40.0f);
    const float caption = ImGui::CalcTextSize("Record").x;
    // 14 px on each side of the caption make the 28. The caption is measured in the test's current
    // font, so the sum holds while that matches the button's.
    EXPECT_FLOAT_EQ(item.rect.GetWidth(), caption + 28.0f);
    EXPECT_EQ(item.font_px, 14.0f);
}

TEST_F(ThemeWidgets, ButtonHoverChangesOnlyFill) {
    theme::Response r;
    const auto body = [&] { r = theme::button("Record"); };
    ui.frame(body);
    const ImRect idle = r.rect;
    EXPECT_TRUE(draws_colour(theme::u32(theme::WIDGET_IDLE)));
    ui.move(idle.GetCenter().x, idle.GetCenter().y);
    ui.settle(body);
    EXPECT_TRUE(r.hovered);
    EXPECT_EQ(r.rect.Min.x, idle.Min.x);
    EXPECT_EQ(r.rect.Max.x, idle.Max.x);
    EXPECT_EQ(r.rect.Max.y, idle.Max.y);
    EXPECT_TRUE(draws_colour(theme::u32(theme::WIDGET_HOVER)));
    EXPECT_FALSE(draws_colour(theme::u32(theme::WIDGET_IDLE)));
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
}

TEST_F(ThemeWidgets, ButtonClickIsReportedOnRelease) {
    int clicks = 0;
    ImRect rect;
    const auto body = [&] {
        const auto r = theme::button("Snapshot");
        rect = r.rect;
        // Adds 1 for each frame that reports a click, so one reported on both press and release
        // would end at 2.
        clicks += r.clicked;
    };
    ui.frame(body);
    ui.click(rect.GetCenter());
    ui.settle(body);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ThemeWidgets, DisabledButtonIgnoresClicks) {
    int clicks = 0;
    ImRect rect;
    const auto body = [&] {
        ImGui::BeginDisabled();
        const auto r = theme::button("Apply");
        ImGui::EndDisabled();
        rect = r.rect;
        clicks += r.clicked;
    };
    ui.frame(body);
    // The disabled button still has a rect, so the click below lands on it; a count of zero then
    // comes from the disabled state and not from a miss.
    EXPECT_FALSE(ui.find("Apply").enabled);
    ui.click(rect.GetCenter());
    ui.settle(body);
    EXPECT_EQ(clicks, 0);
}

// --- switch -------------------------------------------------------------

TEST_F(ThemeWidgets, SwitchClickReportsChangeAndAnimatesOverPointTwoSeconds) {
    bool on = false;
    ImRect rect;
    const auto body = [&] {
        const auto r = theme::toggle_switch(on, "Mirror");
        rect = r.rect;
        // The switch does not change the state itself: it reports the click and the caller flips
        // the flag after the widget has drawn. The new state reaches the switch one frame later,
        // so another frame runs before the moving value is read.
        if (r.changed) on = !on;
    };
    ui.frame(body);
    EXPECT_EQ(rect.GetWidth(), 44.0f);
    EXPECT_EQ(rect.GetHeight(), 40.0f);
    EXPECT_EQ(*ui.find("Mirror").value, 0.0);  // first shown: at its end at once
    EXPECT_FALSE(theme::animating());
    ui.click(rect.GetCenter());
    ui.frame(body);
    ui.frame(body);  // release: the click lands, the caller flips
    ASSERT_TRUE(on);
    ui.frame(body);
    const double moving = *ui.find("Mirror").value;
    EXPECT_GT(moving, 0.0);
    EXPECT_LT(moving, 1.0);
    EXPECT_TRUE(theme::animating());
    EXPECT_TRUE(ui.find("Mirror", Role::checkbox).checked);
    // The movement has already begun, so another full 0.2 s covers whatever is left of a 0.2 s
    // animation.
    ui.advance(0.2, body);
    EXPECT_EQ(*ui.find("Mirror").value, 1.0);
    EXPECT_FALSE(theme::animating());
}

TEST_F(ThemeWidgets, SwitchShownOnStartsAtEnd) {
    ui.frame([] { (void)theme::toggle_switch(true, "Light"); });
    EXPECT_EQ(*ui.find("Light").value, 1.0);
    EXPECT_FALSE(theme::animating());
}

// --- slider -------------------------------------------------------------

struct SliderPress {
    const char* name;
    double min, max, step;
    float at;  // fraction of the track from its left end
    double want;
    float dx = 0;  // px added to the press, to land beside the track
};

class ThemeWidgetsSlider : public ThemeWidgets, public ::testing::WithParamInterface<SliderPress> {};

// Starts in the middle of the range, for example (0.5 + 2) / 2 = 1.25, presses once and compares
// the value the slider has written back.
TEST_P(ThemeWidgetsSlider, PressSnapsToStep) {
    const SliderPress c = GetParam();
    double value = (c.min + c.max) / 2;
    ImRect rect;
    const auto body = [&] {
        rect = theme::value_slider(value, c.min, c.max, c.step, "Zoom").rect;
    };
    ui.frame(body);
    EXPECT_EQ(rect.GetHeight(), 28.0f);
    // The track stops 9 px short of the cell at each end, the radius of the knob, so the knob
    // stays inside the cell at both extremes.
    const float left = rect.Min.x + 9, right = rect.Max.x - 9;
    // left_of_track presses 6 px before the track but still 3 px inside the cell; its fraction is
    // below 0 and has to come out as min.
    ui.click(left + c.at * (right - left) + c.dx, rect.GetCenter().y);
    ui.settle(body);
    EXPECT_NEAR(value, c.want, 1e-9);
}

// Steps count from zero, not from min: multiples_low presses at 0.5, which rounds up to 1, and
// multiples_mid at 0.5 + 0.3 * 1.5 = 0.95, which also gives 1. The lambda makes each name part of
// the test's name, so names must be unique and use just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Presses, ThemeWidgetsSlider,
                         ::testing::Values(SliderPress{"left_end", 0, 100, 1, 0.0f, 0},
                                           SliderPress{"right_end", 0, 100, 1, 1.0f, 100},
                                           SliderPress{"left_of_track", 0, 100, 1, 0.0f, 0, -6},
                                           SliderPress{"tenths", 0, 1, 0.1, 0.47f, 0.5},
                                           SliderPress{"multiples_low", 0.5, 2, 1, 0.0f, 1},
                                           SliderPress{"multiples_mid", 0.5, 2, 1, 0.3f, 1},
                                           SliderPress{"multiples_high", 0.5, 2, 1, 1.0f, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThemeWidgets, SliderDragNeverGivesAValueOffTheStep) {
    double value = 1;
    ImRect rect;
    // Keeps the value from each run of the body, since a slider that snapped only on release would
    // still end on a legal value.
    std::vector<double> seen;
    const auto body = [&] {
        rect = theme::value_slider(value, 0.5, 2, 1, "Speed").rect;
        seen.push_back(value);
    };
    ui.frame(body);
    ui.press_at(rect.Min.x, rect.GetCenter().y);
    for (int i = 0; i <= 10; ++i) ui.move(rect.Min.x + rect.GetWidth() * static_cast<float>(i) / 10, rect.GetCenter().y);
    ui.release();
    ui.settle(body);
    // Between 0.5 and 2 the multiples of 1 are 1 and 2, so the lower bound itself is not a legal
    // value.
    for (double v : seen) EXPECT_TRUE(v == 1 || v == 2) << v;
}

TEST(ThemeSnap, ToMultiplesOfTheStepThenClamped) {
    const struct {
        double v, min, max, step, want;
    } cases[] = {
        {0.47, 0, 1, 0.1, 0.5}, {0.5, 0.5, 2, 1, 1}, {2, 0.5, 2, 1, 2}, {2.5, 0.5, 2, 1, 2},
        {-0.5, -2, 2, 1, -1},  // halves go away from zero
        {7, 3, 3, 1, 3},       // an empty range holds its one value
    };
    // 0.47 / 0.1 = 4.7 rounds to 5 steps, which is 0.5; 2.5 rounds to 3 and is then clamped to 2.
    // The tolerance absorbs floating-point error from steps such as 0.1.
    for (const auto& c : cases) EXPECT_NEAR(theme::snap(c.v, c.min, c.max, c.step), c.want, 1e-12) << c.v;
}

TEST_F(ThemeWidgets, ZeroWidthSliderDoesNotCrash) {
    double value = 0.5;
    ui.frame([&] {
        ImGui::BeginChild("narrow", ImVec2(1, 60));
        // The indent is wider than the child, which leaves the slider no width at all; it must
        // still report a rect at least 1 px wide.
        ImGui::Indent(40);
        (void)theme::value_slider(value, 0, 1, 0.1, "Narrow");
        ImGui::Unindent(40);
        ImGui::EndChild();
    });
    EXPECT_GE(ui.find("Narrow").rect.GetWidth(), 1.0f);
}

TEST_F(ThemeWidgets, SliderWithEqualBoundsDrawsKnobAtLeft) {
    // With min equal to max the knob's fraction would be (3 - 3) / (3 - 3), which has no value, so
    // the left end is the agreed place.
    double value = 3;
    ImRect rect;
    ui.frame([&] { rect = theme::value_slider(value, 3, 3, 1, "Fixed").rect; });
    // The knob is the only 9 px circle: its leftmost vertex is 9 px left of
    // the track's left end, i.e. at the cell's edge.
    float min_x = std::numeric_limits<float>::max();
    for (const ImDrawVert& v : ui.draw_list().VtxBuffer)
        if (v.col == theme::u32(theme::ACCENT)) min_x = std::min(min_x, v.pos.x);
    EXPECT_NEAR(min_x, rect.Min.x, 1.0f);
}

// --- segmented control --------------------------------------------------

TEST_F(ThemeWidgets, SegmentedFitWidthsFollowTextOtherwiseEqual) {
    const std::vector<std::string> options{"H.264", "Automatic choice"};
    for (bool fit : {true, false}) {
        ui.frame([&] { (void)theme::segmented_control("codec", options, 0, theme::SURFACE_BAR, fit); });
        const ImRect a = ui.find("H.264", Role::radio).rect;
        const ImRect b = ui.find("Automatic choice", Role::radio).rect;
        EXPECT_EQ(a.GetHeight(), 40.0f);
        EXPECT_EQ(a.Max.x, b.Min.x) << "no gap between pills";
        if (fit) {
            EXPECT_LT(a.GetWidth(), b.GetWidth());
        } else {
            EXPECT_FLOAT_EQ(a.GetWidth(), b.GetWidth());
            const float avail = 1280 - 2 * ImGui::GetStyle().WindowPadding.x;
            // The equal pills split the row's width less 8 px, so each one is (avail - 8) / 2
            // wide.
            EXPECT_FLOAT_EQ(a.GetWidth() + b.GetWidth(), avail - 8);
        }
    }
}

TEST_F(ThemeWidgets, SegmentedClickOnSelectedReturnsItsIndex) {
    const std::vector<std::string> options{"30", "60"};
    std::optional<size_t> got;
    const auto body = [&] {
        if (auto i = theme::segmented_control("fps", options, 1, theme::SURFACE_BAR, true)) got = i;
    };
    ui.frame(body);
    EXPECT_TRUE(ui.find("60", Role::radio).checked);
    EXPECT_FALSE(ui.find("30", Role::radio).checked);
    ui.click(ui.find("60").rect.GetCenter());
    ui.settle(body);
    // Clicking the option already selected still gives its index, so a caller can't take an answer
    // as proof of a change.
    EXPECT_EQ(got, std::optional<size_t>(1));
}

TEST_F(ThemeWidgets, SegmentedOutlineLeftOutOnPanelFill) {
    const std::vector<std::string> options{"Wide", "Normal"};
    const struct {
        theme::Rgb fill;
        bool outlined;
    } cases[] = {{theme::SURFACE_PANEL, false}, {theme::SURFACE_BAR, true}, {theme::CHIP_IDLE, true}};
    for (const auto& c : cases) {
        ui.frame([&] { (void)theme::segmented_control("lens", options, std::nullopt, c.fill, false); });
        EXPECT_EQ(draws_colour(theme::u32(theme::OUTLINE)), c.outlined);
    }
}

TEST_F(ThemeWidgets, SegmentedWithNoOptionsDrawsAnEmptyFrame) {
    ui.frame([] { EXPECT_FALSE(theme::segmented_control("tabs", {}, std::nullopt, theme::SURFACE_BAR, true)); });
}

// --- chip and icon button -------------------------------------------------

TEST_F(ThemeWidgets, ChipTooltipOnlyWithoutLabel) {
    for (bool show_label : {false, true}) {
        ImRect rect;
        const auto body = [&] { rect = theme::chip_toggle(theme::IconKind::Mic, "Mic", false, show_label).rect; };
        ui.frame(body);
        ui.move(rect.GetCenter().x, rect.GetCenter().y);
        rest(body);
        EXPECT_EQ(ui.has("Mic", Role::tooltip), !show_label) << show_label;
        // Takes the pointer off the chip, so that hover and rest time from this pass don't count
        // in the next one.
        ui.move(-100, -100);
        ui.settle(body);
    }
}

TEST_F(ThemeWidgets, ChipWidthAndState) {
    const float text = theme::font(theme::Family::semibold, 14)->CalcTextSizeA(14, FLT_MAX, 0, "Light").x;
    ui.frame([] {
        (void)theme::chip_toggle(theme::IconKind::Light, "Light", true, true);
        (void)theme::chip_toggle(theme::IconKind::Mirror, "Mirror", false, false);
    });
    const auto& light = ui.find("Light", Role::checkbox);
    EXPECT_FLOAT_EQ(light.rect.GetWidth(), text + 56);
    EXPECT_TRUE(light.checked);
    EXPECT_EQ(light.colour, theme::u32(theme::ACCENT));
    const auto& mirror = ui.find("Mirror", Role::checkbox);
    EXPECT_EQ(mirror.rect.GetWidth(), 40.0f);
    EXPECT_FALSE(mirror.checked);
}

TEST_F(ThemeWidgets, IconButtonTooltipAfterRest) {
    ImRect rect;
    int clicks = 0;
    const auto body = [&] {
        const auto r = theme::icon_button(theme::IconKind::Gear, "Settings");
        rect = r.rect;
        clicks += r.clicked;
    };
    ui.frame(body);
    EXPECT_EQ(rect.GetWidth(), 40.0f);
    ui.move(rect.GetCenter().x, rect.GetCenter().y);
    ui.settle(body);
    // The hover has settled by now but the delay has not passed, so this fails if the tooltip
    // follows hover alone.
    EXPECT_FALSE(ui.has("Settings", Role::tooltip)) << "too early";
    rest(body);
    EXPECT_TRUE(ui.has("Settings", Role::tooltip));
    ui.click(rect.GetCenter());
    ui.settle(body);
    EXPECT_EQ(clicks, 1);
}

// --- badge ---------------------------------------------------------------

TEST_F(ThemeWidgets, BadgeAnchorsPlaceItAroundThePoint) {
    const ImVec2 p(600, 400);
    // The flags pick the sides to check; false means unchecked, not that the badge must lie
    // elsewhere. Align::end makes the badge stop at or before the point, Align::start makes it
    // begin at or after it.
    const struct {
        theme::Align h, v;
        bool left_of, above, right_of, below;
    } cases[] = {
        {theme::Align::end, theme::Align::end, true, true, false, false},
        {theme::Align::start, theme::Align::start, false, false, true, true},
    };
    for (const auto& c : cases) {
        ui.frame([&] {
            theme::overlay_badge(ImGui::GetWindowDrawList(), p, c.h, c.v, theme::BAD, "LIVE",
                                 {theme::Family::semibold, 12});
        });
        const ImRect r = ui.find("LIVE", Role::badge).rect;
        if (c.left_of) { EXPECT_LE(r.Max.x, p.x); }
        if (c.above) { EXPECT_LE(r.Max.y, p.y); }
        if (c.right_of) { EXPECT_GE(r.Min.x, p.x); }
        if (c.below) { EXPECT_GE(r.Min.y, p.y); }
    }
}

TEST_F(ThemeWidgets, BadgeSizeGrowsByTheDot) {
    const float text = theme::font(theme::Family::semibold, 12)->CalcTextSizeA(12, FLT_MAX, 0, "REC").x;
    for (bool dot : {false, true}) {
        ui.frame([&] {
            theme::overlay_badge(ImGui::GetWindowDrawList(), ImVec2(10, 10), theme::Align::start, theme::Align::start,
                                 dot ? std::optional(theme::BAD) : std::nullopt, "REC", {theme::Family::semibold, 12});
        });
        // The badge is 20 px wider than its text and the dot adds 14, so the second pass expects
        // text + 34.
        EXPECT_FLOAT_EQ(ui.find("REC").rect.GetWidth(), text + 20 + (dot ? 14 : 0));
    }
}

// --- chart ---------------------------------------------------------------

std::vector<theme::ChartSample> samples(Clock::time_point now, std::initializer_list<std::optional<double>> values) {
    std::vector<theme::ChartSample> out;
    // The time moves on before each sample is stored, so three values land at now - 2 s, now - 1 s
    // and now.
    auto t = now - std::chrono::seconds(values.size());
    for (auto v : values) out.push_back({t += 1s, v});
    return out;
}

TEST(ThemeSparkline, GapsSplitRuns) {
    const auto now = Clock::now();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ImRect cell(ImVec2(0, 0), ImVec2(600, 40));
    // runs lists the expected number of points in each unbroken stretch. A missing value or NaN
    // ends a stretch, gaps at the start or side by side add no empty one, and a lone sample keeps
    // its own.
    const struct {
        const char* name;
        std::vector<theme::ChartSample> in;
        std::vector<size_t> runs;
    } cases[] = {
        {"dot_then_line", samples(now, {std::nullopt, 5, std::nullopt, 7, 8}), {1, 2}},
        {"nan_is_gap", samples(now, {1, nan, 2, 3}), {1, 2}},
        {"all_missing", samples(now, {std::nullopt, std::nullopt}), {}},
        {"one_run", samples(now, {1, 2, 3}), {3}},
    };
    for (const auto& c : cases) {
        std::vector<size_t> got;
        for (const auto& r : theme::sparkline_runs(c.in, cell, now)) got.push_back(r.size());
        EXPECT_EQ(got, c.runs) << c.name;
    }
}

TEST(ThemeSparkline, ScaleAgeAndBottom) {
    const auto now = Clock::now();
    const ImRect cell(ImVec2(0, 100), ImVec2(600, 140));
    // All-zero data still gets a top above zero, 1.15 times 0.000001, so scaling has a non-zero
    // divisor and the zeros land on the cell's bottom edge, y = 140.
    EXPECT_DOUBLE_EQ(theme::sparkline_top(samples(now, {0, 0})), 0.00000115);
    for (const auto& run : theme::sparkline_runs(samples(now, {0, 0}), cell, now))
        for (ImVec2 p : run) EXPECT_EQ(p.y, 140.0f);
    // Older than 60 s piles up at the left edge; a time after now is age 0.
    const std::vector<theme::ChartSample> aged{{now - 90s, 1.0}, {now - 30s, 1.0}, {now + 5s, 1.0}};
    const auto runs = theme::sparkline_runs(aged, cell, now);
    ASSERT_EQ(runs.size(), 1u);
    // 60 s span 600 px, so an age of 30 s gives x = 300. Ages are held between 0 and 60 s: 90
    // counts as 60 and lands on 0, while -5 counts as 0 and lands on 600.
    EXPECT_FLOAT_EQ(runs[0][0].x, 0);
    EXPECT_FLOAT_EQ(runs[0][1].x, 300);
    EXPECT_FLOAT_EQ(runs[0][2].x, 600);
    // The largest value sits 1/1.15 of the usable height up.
    EXPECT_NEAR(runs[0][0].y, 140 - 36 / 1.15, 1e-3);
}

TEST_F(ThemeWidgets, SparklineEmptyShowsMeasuringOnly) {
    const auto now = Clock::now();
    // The list has two samples but no values: the chart counts as empty by what can be drawn, not
    // by its length.
    const auto in = samples(now, {std::nullopt, std::nullopt});
    ui.frame([&] { theme::sparkline("Latency", std::nullopt, in, "ms", 0, now); });
    EXPECT_TRUE(ui.has("Measuring…"));
    EXPECT_FALSE(ui.has("60 s"));
    EXPECT_TRUE(ui.has("—")) << "no current value";
    EXPECT_FALSE(draws_colour(theme::u32(theme::ACCENT)));
}

TEST_F(ThemeWidgets, SparklineHoverShowsNearestSample) {
    const auto now = Clock::now();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<theme::ChartSample> in{{now - 30s, 12.345}, {now - 20s, nan}, {now - 10s, 20.0}};
    const auto body = [&] { theme::sparkline("Bitrate", "20 Mb/s", in, "Mb/s", 1, now); };
    ui.frame(body);
    EXPECT_TRUE(ui.has("60 s"));
    EXPECT_TRUE(ui.has("20 Mb/s"));
    const ImRect cell = ui.find("Bitrate", Role::chart).rect;
    // 45% across the chart is 60 * 0.55 = 33 s ago, so the sample from 30 s ago is the nearest.
    // The chart is asked for one decimal, which turns 12.345 into 12.3.
    ui.move(cell.Min.x + cell.GetWidth() * 0.45f, cell.GetCenter().y);
    ui.settle(body);
    EXPECT_TRUE(ui.has("12.3 Mb/s · 30 s ago", Role::tooltip));
}

// --- rows and simple widgets --------------------------------------------

TEST_F(ThemeWidgets, RowsPutValueAtTheRightEnd) {
    ui.frame([] {
        theme::label_with_value("Resolution", "1920 × 1080");
        theme::stat_row("Dropped", "3", "Frames lost on the way");
    });
    const float right = 1280 - ImGui::GetStyle().WindowPadding.x;
    const auto& value = ui.find("1920 × 1080");
    EXPECT_FLOAT_EQ(value.rect.Max.x, right);
    EXPECT_EQ(value.font_px, 14);
    const auto& label = ui.find("Resolution");
    EXPECT_FLOAT_EQ(label.rect.GetCenter().y, value.rect.GetCenter().y);
    const auto& stat = ui.find("Dropped");
    EXPECT_EQ(stat.colour, theme::u32(theme::TEXT_SECONDARY));
    EXPECT_EQ(stat.font_px, 13);
    EXPECT_GE(stat.rect.Min.y, label.rect.Max.y) << "rows stack";
}

TEST_F(ThemeWidgets, StatRowHoverTextIsTooltip) {
    const auto body = [] { theme::stat_row("Dropped", "3", "Frames lost on the way"); };
    ui.frame(body);
    const ImRect r = ui.find("Dropped").rect;
    ui.move(r.GetCenter().x, r.GetCenter().y);
    rest(body);
    EXPECT_TRUE(ui.has("Frames lost on the way", Role::tooltip));
}

TEST_F(ThemeWidgets, SectionHeaderIsUpperCaseSecondary) {
    ui.frame([] { theme::section_header("Straße video"); });
    // Upper-casing turns ß into SS, so the text gains a letter; replacing characters one for one
    // would not give this result.
    const auto& h = ui.find("STRASSE VIDEO");
    EXPECT_EQ(h.colour, theme::u32(theme::TEXT_SECONDARY));
    EXPECT_EQ(h.font_px, 11.5f);
}

TEST_F(ThemeWidgets, SliderEndLabelsSitUnderTheSlider) {
    double v = 0;
    ImRect slider;
    ui.frame([&] {
        slider = theme::value_slider(v, 0, 1, 0.1, "Zoom").rect;
        // Is given no rect and yet has to line up with the slider, so it is called straight after
        // it.
        theme::slider_end_labels("1×", "4×");
    });
    const auto& left = ui.find("1×");
    const auto& right = ui.find("4×");
    EXPECT_FLOAT_EQ(left.rect.Min.y, slider.Max.y);
    EXPECT_EQ(left.colour, theme::u32(theme::TEXT_MUTED));
    EXPECT_FLOAT_EQ(right.rect.Max.x, slider.Max.x);
}

TEST_F(ThemeWidgets, StatusLineDotThenText) {
    ui.frame([] {
        theme::status_line(theme::GOOD, "Connected");
        theme::text_then_dot(theme::WARN, "Camera not set up");
        theme::divider();
    });
    // The text starts at least 18 px past the window padding, which leaves room for the dot; 0.5
    // px allows for rounding.
    EXPECT_GE(ui.find("Connected").rect.Min.x, 10 + 8 + ImGui::GetStyle().WindowPadding.x - 0.5f);
    EXPECT_TRUE(draws_colour(theme::u32(theme::GOOD)));
    EXPECT_TRUE(draws_colour(theme::u32(theme::WARN)));
    EXPECT_EQ(ui.find("", Role::divider).rect.GetHeight(), 1.0f);
}

TEST_F(ThemeWidgets, RowPlacesFromBothEndsCentred) {
    ImVec2 a, b;
    ui.frame([&] {
        // left and right return the top-left corner for an item of the given size, and the caller
        // then places the item. In the 40 px band the 10 px item starts 15 px down and the 20 px
        // item 10 px down, so both have their middle at 20.
        theme::Row row(40);
        a = row.left(ImVec2(50, 10));
        ImGui::Dummy(ImVec2(50, 10));
        b = row.right(ImVec2(30, 20));
        ImGui::Dummy(ImVec2(30, 20));
    });
    const float pad = ImGui::GetStyle().WindowPadding.x;
    EXPECT_FLOAT_EQ(a.x, pad);
    EXPECT_FLOAT_EQ(b.x, 1280 - pad - 30);
    EXPECT_FLOAT_EQ(a.y + 5, b.y + 10) << "both centred on the band";
}

TEST_F(ThemeWidgets, SemiboldTextKeepsCallerOverrides) {
    const std::string_view borrowed = "Settings";
    // size and color change their own fields and must leave the family set by semibold_text in
    // place.
    const theme::StyledText t = theme::semibold_text(borrowed).size(18).color(theme::ACCENT);
    EXPECT_EQ(t.text, "Settings");
    EXPECT_EQ(t.family, theme::Family::semibold);
    EXPECT_EQ(t.px, 18);
    EXPECT_EQ(t.colour, theme::ACCENT);
    EXPECT_EQ(theme::semibold("x").colour, theme::TEXT);
}

}  // namespace
}  // namespace vantorel
