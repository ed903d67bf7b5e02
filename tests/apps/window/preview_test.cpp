// The central preview: its layout as tables over the cases that matter,
// and what headless frames of the real panel draw for each state.
#include "apps/window/app/app.hpp"
#include "apps/window/bar/bar.hpp"
#include "apps/window/controls/model.hpp"
#include "apps/window/live/banners.hpp"
#include "apps/window/live/health_panel.hpp"
#include "apps/window/live/preview_model.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/ui/app_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using theme::Role;

// --- pure layout -------------------------------------------------------

TEST(PreviewLayout, StripReserveIsTheStripsOwnHeight) {
    // The rows pin the switch-over: 1027 wide leaves 999 inside and still stacks, 1028 leaves
    // exactly 1000 and goes side by side. Stacked, the items add up to 163, five gaps of 8 make
    // 203, and the box's 28 make 231. Side by side, the captures half is 18 + 40 + 18 with two
    // gaps, 92, and 28 more make 120.
    const struct {
        float width;  // of the central area; the strip's inner width is 28 less
        float want;
    } cases[] = {
        // Stacked: header 18, row 40, notice 18, divider 6 + 1 + 6, header
        // 18, chips 56, with 8 px between items and the box's 28 px.
        {300, 231},
        {568, 231},   // the smallest window
        {888, 231},   // the default window
        {1027, 231},  // just under 1000 inside
        // Side by side from 1000 inside: the taller captures half.
        {1028, 120},
        {4000, 120},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(main::strip_reserve(c.width), c.want) << c.width;
}

// The 1920x1080 settings give the 16:9 output that the expected boxes are worked out from. With
// `frames` left at 0 there is a session but no picture yet.
EngineStatus with_session(uint64_t frames = 0) {
    EngineStatus s;
    s.settings.width = 1920;
    s.settings.height = 1080;
    s.session.emplace();
    s.session->frames_decoded = frames;
    return s;
}

// Starts from with_session so that the output size is the same, then drops the session; a
// difference in layout can then come only from the missing session.
EngineStatus idle() {
    EngineStatus s = with_session();
    s.session.reset();
    return s;
}

// A session with a picture: 100 decoded frames, one listed camera, and a state naming that camera
// by the same id, so its position can be looked up. The width and height are those before the turn
// by `rotation`.
EngineStatus streaming(uint32_t w, uint32_t h, uint32_t rotation, std::string camera = "back",
                       std::string position = "back") {
    EngineStatus s = with_session(100);
    Camera c;
    c.id = camera;
    c.name = "Lens";
    c.position = std::move(position);
    s.session->capabilities.cameras.push_back(c);
    State st;
    st.camera = camera;
    s.session->state = st;
    StreamFormat f;
    f.width = w;
    f.height = h;
    f.rotation = rotation;
    s.session->stream_format = f;
    return s;
}

TEST(PreviewLayout, PreviewHeightBoxAndFit) {
    // The strip takes 231 of the 678, which leaves 447; the idle height is 12 less, 435, and a
    // session takes 60 more for the lens row, 375. A 16:9 box 375 high is 666.67 wide, so in the
    // 888 it is centred from x = 126.67 to 793.33. Where the picture is fitted to the height, the
    // box takes the full 888 instead.
    const ImRect area(16, 72, 904, 750);  // 888 x 678
    const struct {
        const char* name;
        EngineStatus status;
        PreviewFit fit;
        float height;  // P
        // What Auto resolved to. The front camera and a picture turned by 90 or 270 degrees are
        // fitted to the height, the unturned back camera to the width; an explicit fit overrides
        // that.
        bool to_height;
        ImRect box;
    } cases[] = {
        // No session: no 60 px for the lens row; the 16:9 box is P-limited.
        {"idle", idle(), PreviewFit::Auto, 435, false,
         ImRect(16 + (888 - 435 * 16.0f / 9) / 2, 72, 16 + (888 + 435 * 16.0f / 9) / 2, 72 + 435)},
        {"landscape back", streaming(1280, 720, 0), PreviewFit::Auto, 375, false,
         ImRect(16 + (888 - 375 * 16.0f / 9) / 2, 72, 16 + (888 + 375 * 16.0f / 9) / 2, 72 + 375)},
        {"front camera", streaming(1280, 720, 0, "f", "front"), PreviewFit::Auto, 375, true, ImRect(16, 72, 904, 447)},
        {"turned portrait", streaming(1280, 720, 90), PreviewFit::Auto, 375, true, ImRect(16, 72, 904, 447)},
        {"turned 270", streaming(1280, 720, 270), PreviewFit::Auto, 375, true, ImRect(16, 72, 904, 447)},
        {"fit width over portrait", streaming(720, 1280, 0), PreviewFit::FitWidth, 375, false,
         ImRect(16 + (888 - 375 * 16.0f / 9) / 2, 72, 16 + (888 + 375 * 16.0f / 9) / 2, 72 + 375)},
        {"fit height", streaming(1280, 720, 0), PreviewFit::FitHeight, 375, true, ImRect(16, 72, 904, 447)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const main::PreviewLayout l = main::preview_layout(area, c.status, c.fit);
        EXPECT_FLOAT_EQ(l.strip_reserve, 231);
        EXPECT_FLOAT_EQ(l.preview_height, c.height);
        EXPECT_EQ(l.fit_to_height, c.to_height);
        // The edges come from ninths and are not exact in a float, hence the tolerance.
        EXPECT_NEAR(l.box.Min.x, c.box.Min.x, 1e-3);
        EXPECT_NEAR(l.box.Min.y, c.box.Min.y, 1e-3);
        EXPECT_NEAR(l.box.Max.x, c.box.Max.x, 1e-3);
        EXPECT_NEAR(l.box.Max.y, c.box.Max.y, 1e-3);
    }
}

TEST(PreviewLayout, FitHeightWithoutAPictureKeepsTheOutputsProportion) {
    EngineStatus s = streaming(1280, 720, 0);
    // The stream format stays set, so it is the count of decoded frames, not the format, that says
    // whether there is a picture to fit.
    s.session->frames_decoded = 0;
    const main::PreviewLayout l = main::preview_layout(ImRect(0, 0, 888, 678), s, PreviewFit::FitHeight);
    EXPECT_TRUE(l.fit_to_height);
    // With a picture, this mode spreads the box over the full width (888 x 375 for this area);
    // without one the box stays 16:9 even though fit_to_height is set.
    EXPECT_NEAR(l.box.GetWidth() / l.box.GetHeight(), 16.0 / 9.0, 1e-4);
}

TEST(PreviewLayout, LowWindowKeepsTheFloorAndNoSizeGoesNegative) {
    // Even 300 is too low: 300 - 231 - 12 - 60 is -3, so all three heights end at the floor of
    // 120. The box may then be taller than the area it was given.
    for (const float h : {0.0f, 50.0f, 300.0f}) {
        const main::PreviewLayout l = main::preview_layout(ImRect(0, 0, 888, h), streaming(1280, 720, 0), PreviewFit::Auto);
        EXPECT_FLOAT_EQ(l.preview_height, 120) << h;
        EXPECT_GT(l.box.GetWidth(), 0);
    }
    // A region already used up by the notices (negative size) counts as empty.
    const main::PreviewLayout l = main::preview_layout(ImRect(0, 100, 0, 50), idle(), PreviewFit::Auto);
    // Zero is allowed here, since the area is 0 wide and -50 high; only a negative size would be
    // wrong.
    EXPECT_GE(l.box.GetWidth(), 0);
    EXPECT_GE(l.box.GetHeight(), 0);
}

TEST(PreviewLayout, AspectsAndDegenerateSizes) {
    Settings s;
    s.width = 1920;
    s.height = 0;
    EXPECT_DOUBLE_EQ(main::output_aspect(s), 1920.0) << "a height of 0 counts as 1";
    s.width = 0;
    s.height = 1080;
    EXPECT_DOUBLE_EQ(main::output_aspect(s), 1.0) << "no width: square rather than nothing";
    const struct {
        uint32_t w, h, rotation;
        double want;
    } cases[] = {{1280, 720, 0, 1280.0 / 720}, {1280, 720, 90, 720.0 / 1280}, {1280, 720, 180, 1280.0 / 720},
                 {1280, 720, 270, 720.0 / 1280}, {1280, 0, 0, 1280.0}, {0, 720, 0, 16.0 / 9}, {0, 0, 90, 16.0 / 9}};
    // A turn by 90 or 270 swaps the sides, so 1280x720 becomes 720 / 1280 = 0.5625, while 180
    // leaves the ratio alone. A height of 0 counts as 1, but a width of 0 gives the fallback
    // passed in, and that is not turned: 0x0 at 90 degrees is still 16:9.
    for (const auto& c : cases) {
        StreamFormat f;
        f.width = c.w;
        f.height = c.h;
        f.rotation = c.rotation;
        EXPECT_DOUBLE_EQ(main::stream_aspect(f, 16.0 / 9), c.want) << c.w << "x" << c.h << " turned " << c.rotation;
    }
    EXPECT_DOUBLE_EQ(main::stream_aspect(std::nullopt, 1.5), 1.5);
}

TEST(PreviewLayout, ImagePlacementCutsToTheStreamAspect) {
    const double u = 16.0 / 9;
    // The texture has the output's aspect u and the picture sits in its middle. A 9:16 picture
    // fills (9/16) / (16/9) = 0.316 of the width, so u runs from 0.342 to 0.658 and the image is
    // 207 x 368. A picture of aspect 3 is cut at top and bottom instead and is 888 / 3 = 296 high.
    // The corners are rounded by 14 only in the rows where the image spans the box's width.
    const struct {
        const char* name;
        bool to_height;
        ImRect box;
        double a;
        ImVec2 uv0, uv1;
        ImVec2 size;
        float radius;
    } cases[] = {
        {"fit width: whole texture", false, ImRect(0, 0, 640, 360), 9.0 / 16, {0, 0}, {1, 1}, {640, 360}, 14},
        {"portrait cut from the middle", true, ImRect(0, 0, 888, 368), 9.0 / 16,
         {static_cast<float>(0.5 - (9.0 / 16) / (2 * u)), 0}, {static_cast<float>(0.5 + (9.0 / 16) / (2 * u)), 1},
         {static_cast<float>(9.0 / 16 * 368), 368}, 0},
        {"same aspect, not as wide", true, ImRect(0, 0, 888, 368), u, {0, 0}, {1, 1},
         {static_cast<float>(u * 368), 368}, 0},
        {"same aspect spanning the box", true, ImRect(0, 0, 640, 360), u, {0, 0}, {1, 1}, {640, 360}, 14},
        {"wider than the output", true, ImRect(0, 0, 888, 368), 3.0, {0, static_cast<float>(0.5 - u / 6)},
         {1, static_cast<float>(0.5 + u / 6)}, {888, 296}, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The layout is filled in by hand, so image_placement is tested apart from preview_layout.
        main::PreviewLayout l;
        l.fit_to_height = c.to_height;
        l.box = c.box;
        l.output_aspect = u;
        l.stream_aspect = c.a;
        const main::ImagePlacement p = main::image_placement(l);
        EXPECT_NEAR(p.uv0.x, c.uv0.x, 1e-6);
        EXPECT_NEAR(p.uv0.y, c.uv0.y, 1e-6);
        EXPECT_NEAR(p.uv1.x, c.uv1.x, 1e-6);
        EXPECT_NEAR(p.uv1.y, c.uv1.y, 1e-6);
        EXPECT_NEAR(p.rect.GetWidth(), c.size.x, 1e-3);
        EXPECT_NEAR(p.rect.GetHeight(), c.size.y, 1e-3);
        EXPECT_NEAR(p.rect.GetCenter().x, c.box.GetCenter().x, 1e-3);
        EXPECT_NEAR(p.rect.GetCenter().y, c.box.GetCenter().y, 1e-3);
        EXPECT_EQ(p.rounding, c.radius);
    }
}

// --- texts -------------------------------------------------------------

TEST(PreviewTexts, BadgesAndChip) {
    State st;
    st.width = 1280;
    st.height = 720;
    st.fps = 30;
    st.codec = "h264";
    st.bitrate = 6'000'000;
    EXPECT_EQ(main::stats_badge_text(st), "1280×720 · 30 fps · H.264 · 6 Mbps");
    st.codec = "hevc";
    st.bitrate = 12'400'000;
    EXPECT_EQ(main::stats_badge_text(st), "1280×720 · 30 fps · HEVC · 12 Mbps");
    st.codec = "H264\n";
    // The capital N shows the order: the newline is first escaped to a backslash and n, and only
    // then is the text put in upper case.
    EXPECT_EQ(main::codec_display_name(st.codec), "H264\\N") << "only exactly h264 is H.264; controls escaped";

    const CameraStatus ready(CameraStatus::Ready, "Vantorel");
    const CameraStatus failed(CameraStatus::Failed, "no");
    EXPECT_EQ(main::camera_badge_text(ready, std::nullopt), "LIVE");
    EXPECT_EQ(main::camera_badge_text(failed, std::nullopt), "PREVIEW ONLY");
    // 3725 s is 62 min 5 s; the minutes run on past 59 instead of turning into hours.
    EXPECT_EQ(main::camera_badge_text(ready, 3725s), "LIVE · REC 62:05");
    // Fractions of a second are cut, not rounded, so 59.999 s does not show 01:00 early.
    EXPECT_EQ(main::camera_badge_text(failed, 59s + 999ms), "PREVIEW ONLY · REC 00:59");
    // A negative duration is shown as zero.
    EXPECT_EQ(main::camera_badge_text(ready, -5s), "LIVE · REC 00:00");

    EXPECT_EQ(main::fit_label(PreviewFit::Auto, false), "Auto · Fit width");
    EXPECT_EQ(main::fit_label(PreviewFit::Auto, true), "Auto · Fit height");
    EXPECT_EQ(main::fit_label(PreviewFit::FitHeight, true), "Fit height");
    EXPECT_EQ(main::fit_label(PreviewFit::FitWidth, false), "Fit width");
}

TEST(PreviewTexts, LatencyQualityAndBars) {
    // The quality is taken from the measured value, not from the rounded text: 29.9 and 30.0 both
    // read "30 ms" but are good and fair. Fair includes both 30 and 80. 80.5 prints as 80, the
    // half going to the even number, and is already poor.
    const struct {
        std::optional<double> rtt;
        const char* text;
        const char* word;
        int bars;
    } cases[] = {{29.9, "30 ms", "good", 3},
                 {30.0, "30 ms", "fair", 2},
                 {80.0, "80 ms", "fair", 2},
                 {80.5, "80 ms", "poor", 1},
                 {std::nullopt, "— ms", "not measured yet", 0}};
    for (const auto& c : cases) {
        const main::Latency q = main::latency_quality(c.rtt);
        EXPECT_EQ(main::latency_text(c.rtt), c.text);
        EXPECT_STREQ(main::latency_word(q), c.word);
        EXPECT_EQ(main::lit_bars(q), c.bars);
    }
}

TEST(PreviewTexts, PulseStaysWithinItsBounds) {
    EXPECT_FLOAT_EQ(main::pulse_strength(0), 0.45f);
    // The arguments put sin(2.4 t) at its top and its bottom. From 0.45 the strength rises by 0.45
    // to 0.9 but falls by only 0.30, to the floor of 0.15.
    EXPECT_FLOAT_EQ(main::pulse_strength(M_PI / 2 / 2.4), 0.9f);
    EXPECT_FLOAT_EQ(main::pulse_strength(3 * M_PI / 2 / 2.4), 0.15f) << "never fully dark";
}

TEST(PreviewTexts, WaitingScreens) {
    // One status is built up through the stages without clearing earlier fields, so each step also
    // checks precedence: connecting wins over the list of phones, and a session wins over
    // connecting.
    EngineStatus s;
    EXPECT_EQ(main::waiting_screen(s).title, "Waiting for your phone");
    EXPECT_TRUE(main::waiting_screen(s).pulse);
    s.phones.push_back({});
    EXPECT_EQ(main::waiting_screen(s).title, "Choose a phone");
    EXPECT_EQ(main::waiting_screen(s).line, "Pick your phone from the menu at the top to start.");
    s.connecting = "Ann's\tphone";
    EXPECT_EQ(main::waiting_screen(s).title, "Connecting to Ann's\\tphone…");
    EXPECT_FALSE(main::waiting_screen(s).pulse);
    s.session.emplace();
    EXPECT_EQ(main::waiting_screen(s).title, "Starting video…");
    EXPECT_EQ(main::waiting_screen(s).line, "The first picture is on its way.");
}

TEST(PreviewTexts, ChipsLabelsNeedRoom) {
    // 1 chip x 112 + 8 + names + 24.
    EXPECT_TRUE(main::lens_room_for_labels(112 + 8 + 100 + 24, 1, 100));
    // The needed width is 112 + 8 + 100 + 24 = 244; exactly that is enough, and half a pixel less
    // is not.
    EXPECT_FALSE(main::lens_room_for_labels(112 + 8 + 100 + 24 - 0.5f, 1, 100));
    EXPECT_TRUE(main::lens_room_for_labels(3 * 112 + 8 + 24, 3, 0)) << "no cameras: 24 px of lens";
}

}  // namespace
}  // namespace vantorel
