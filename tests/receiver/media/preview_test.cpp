// The window's preview against the one GStreamer's videoscale and
// videoconvert made from the output's YUY2 frames: the same picture on a
// test card and on a noisy camera-like picture, with and without a look.
#include "receiver/media/effects.hpp"
#include "receiver/media/preview.hpp"
#include "tests/support/i420_planes.hpp"
#include "tests/support/one_frame.hpp"
#include "tests/support/video.hpp"

#include <gst/video/video.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace vantorel::testing {
namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kPreviewHeight = 360;

uint8_t clamp_byte(double x) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, x)))); }

// Seven colour bars over the top two thirds, a luma ramp below them.
I420Planes test_card() {
    I420Planes card(kWidth, kHeight, 0, 1);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const bool bars = y < kHeight * 2 / 3;
            const Yuv& bar = kBars[x * 7 / kWidth];
            card.at(0, x, y) = bars ? bar.y : clamp_byte(16 + 219.0 * x / kWidth);
            if (x % 2 == 0 && y % 2 == 0) {
                card.at(1, x / 2, y / 2) = bars ? bar.u : 128;
                card.at(2, x / 2, y / 2) = bars ? bar.v : 128;
            }
        }
    }
    return card;
}

// Smooth light and colour with sensor noise on every sample.
I420Planes noisy_picture() {
    I420Planes picture(kWidth, kHeight, 0, 2);
    std::mt19937 random(3);
    const auto noise = [&](int amplitude) { return static_cast<int>(random() % (2 * amplitude + 1)) - amplitude; };
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            picture.at(0, x, y) = clamp_byte(128 + 90 * std::sin(x * 0.004 + y * 0.006) + noise(3));
            if (x % 2 == 0 && y % 2 == 0) {
                picture.at(1, x / 2, y / 2) = clamp_byte(128 + 40 * std::cos(x * 0.003 - y * 0.005) + noise(2));
                picture.at(2, x / 2, y / 2) = clamp_byte(128 + 40 * std::sin(x * 0.002 + y * 0.004) + noise(2));
            }
        }
    }
    return picture;
}

// The preview as GStreamer makes it from the frame the outputs take (YUY2,
// the look applied): videoscale and videoconvert to 640-wide RGBA.
std::vector<uint8_t> gstreamer_preview(const I420Planes& planes, const EffectTables& tables) {
    std::vector<uint8_t> yuy2(size_t{kWidth} * kHeight * 2);
    video::i420_to_yuy2(planes.picture(), yuy2.data(), size_t{kWidth} * 2, &tables);
    return run_frame(raw_caps("YUY2", kWidth, kHeight), yuy2,
                     "videoscale ! videoconvert ! video/x-raw,format=RGBA,width=640,height=360");
}

VideoFrame new_preview(const I420Planes& planes, const EffectTables& tables) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, kWidth, kHeight);
    return video::make_preview(planes.picture(), &tables, video::preview_colours(info));
}

struct Difference {
    std::array<int, 3> largest{};  // R, G, B
    double mean = 0;
};

// Over the preview's pixels for which `counts` says yes.
template <class Counts>
Difference compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, Counts counts) {
    Difference d;
    size_t n = 0;
    for (uint32_t y = 0; y < kPreviewHeight; ++y) {
        for (uint32_t x = 0; x < 640; ++x) {
            if (!counts(x, y)) continue;
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t{y} * 640 + x) * 4 + static_cast<size_t>(c);
                const int diff = std::abs(got[i] - want[i]);
                d.largest[static_cast<size_t>(c)] = std::max(d.largest[static_cast<size_t>(c)], diff);
                d.mean += diff;
                ++n;
            }
        }
    }
    if (n > 0) d.mean /= static_cast<double>(n);
    return d;
}

Effects studio_look() {
    Effects e;
    e.look = Look::studio;
    e.brightness = 0.1f;
    e.temperature = 0.2f;
    return e;
}

TEST(Preview, MatchesGStreamersPreviewOnATestCardAndANoisyPicture) {
    ASSERT_TRUE(gst::init());
    const I420Planes card = test_card();
    const I420Planes noisy = noisy_picture();
    // Where the bars meet, GStreamer's scaling takes one source column of
    // three and the preview averages all three, and their chroma is spread
    // differently over the next preview pixels, so only pixels clear of an
    // edge are held to the few levels; the rest only on average.
    const auto clear_of_edges = [](uint32_t x, uint32_t y) {
        constexpr int kReach = 12;  // source pixels either side of an edge
        if (std::abs(static_cast<int>(y * 3) - static_cast<int>(kHeight * 2 / 3)) <= kReach) return false;
        for (uint32_t bar = 1; bar < 7; ++bar) {
            const int edge = static_cast<int>(bar * kWidth / 7);
            if (std::abs(static_cast<int>(x * 3) - edge) <= kReach) return false;
        }
        return true;
    };
    const auto everywhere = [](uint32_t, uint32_t) { return true; };
    for (const bool look : {false, true}) {
        SCOPED_TRACE(look ? "with a look" : "without a look");
        const EffectTables tables = effects::build_tables(look ? studio_look() : Effects{});

        const VideoFrame preview = new_preview(card, tables);
        ASSERT_EQ(preview.width, 640u);
        ASSERT_EQ(preview.height, kPreviewHeight);
        const std::vector<uint8_t> reference = gstreamer_preview(card, tables);
        ASSERT_EQ(reference.size(), preview.data.size());
        const Difference flat = compare(preview.data, reference, clear_of_edges);
        const Difference whole = compare(preview.data, reference, everywhere);
        std::printf("test card%s: largest difference R %d G %d B %d away from edges (mean %.2f); "
                    "R %d G %d B %d anywhere (mean %.2f)\n",
                    look ? " with a look" : "", flat.largest[0], flat.largest[1], flat.largest[2], flat.mean,
                    whole.largest[0], whole.largest[1], whole.largest[2], whole.mean);
        // libyuv's 8-bit BT.709 blue coefficient is 2.0 where videoconvert
        // uses 2.11, which shows in blue on the most saturated colours.
        EXPECT_LE(flat.largest[0], 8);
        EXPECT_LE(flat.largest[1], 8);
        EXPECT_LE(flat.largest[2], 16);
        EXPECT_LE(whole.mean, 4.0);
        for (size_t i = 3; i < preview.data.size(); i += 4) ASSERT_EQ(preview.data[i], 255) << "opaque";

        const VideoFrame noisy_preview = new_preview(noisy, tables);
        const Difference noise = compare(noisy_preview.data, gstreamer_preview(noisy, tables), everywhere);
        std::printf("noisy picture%s: largest difference R %d G %d B %d (mean %.2f)\n", look ? " with a look" : "",
                    noise.largest[0], noise.largest[1], noise.largest[2], noise.mean);
        // GStreamer's single sample of nine carries its pixel's full noise,
        // the preview's bilinear blend of neighbours less of it.
        for (int c : noise.largest) EXPECT_LE(c, 24);
        EXPECT_LE(noise.mean, 4.5);
    }
}

// The idle picture comes as YUY2 and gives the same preview as the I420
// picture it holds.
TEST(Preview, Yuy2FrameGivesThePreviewOfItsPicture) {
    const I420Planes card = test_card();
    std::vector<uint8_t> yuy2(size_t{kWidth} * kHeight * 2);
    video::i420_to_yuy2(card.picture(), yuy2.data(), size_t{kWidth} * 2, nullptr);
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_YUY2, kWidth, kHeight);
    const VideoFrame from_yuy2 =
        video::make_preview(yuy2, kWidth, kHeight, size_t{kWidth} * 2, video::preview_colours(info));
    const VideoFrame from_i420 = new_preview(card, EffectTables{});
    ASSERT_EQ(from_yuy2.data.size(), from_i420.data.size());
    const Difference d = compare(from_yuy2.data, from_i420.data, [](uint32_t, uint32_t) { return true; });
    for (int c : d.largest) EXPECT_LE(c, 2);
    // A frame shorter than its picture gives nothing.
    EXPECT_TRUE(video::make_preview(std::span(yuy2).first(yuy2.size() - 1), kWidth, kHeight, size_t{kWidth} * 2,
                                    video::preview_colours(info))
                    .data.empty());
}

// The colour matrix follows the frames' caps: BT.709 for HD unless they
// name another, as videoconvert read them.
TEST(Preview, ColoursFollowTheCaps) {
    ASSERT_TRUE(gst::init());
    struct Case {
        const char* caps;
        GstVideoColorMatrix matrix;
        bool full_range;
    };
    const Case cases[] = {
        {"video/x-raw,format=I420,width=1920,height=1080", GST_VIDEO_COLOR_MATRIX_BT709, false},
        {"video/x-raw,format=I420,width=640,height=360", GST_VIDEO_COLOR_MATRIX_BT601, false},
        {"video/x-raw,format=I420,width=1920,height=1080,colorimetry=bt601", GST_VIDEO_COLOR_MATRIX_BT601, false},
        {"video/x-raw,format=I420,width=1920,height=1080,colorimetry=1:4:0:0", GST_VIDEO_COLOR_MATRIX_BT601, true},
    };
    for (const auto& c : cases) {
        gst::MiniRef<GstCaps> caps(gst_caps_from_string(c.caps));
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, caps.get())) << c.caps;
        const auto colours = video::preview_colours(info);
        EXPECT_EQ(colours.matrix, c.matrix) << c.caps;
        EXPECT_EQ(colours.full_range, c.full_range) << c.caps;
    }
    // The matrix shows in the picture: a red bar differs between the two.
    I420Planes red(64, 36, 0, 4);
    for (uint32_t y = 0; y < 36; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            red.at(0, x, y) = 81;
            if (x % 2 == 0 && y % 2 == 0) {
                red.at(1, x / 2, y / 2) = 90;
                red.at(2, x / 2, y / 2) = 240;
            }
        }
    }
    const auto bt709 = video::make_preview(red.picture(), nullptr, {GST_VIDEO_COLOR_MATRIX_BT709, false});
    const auto bt601 = video::make_preview(red.picture(), nullptr, {GST_VIDEO_COLOR_MATRIX_BT601, false});
    EXPECT_GT(bt709.data[0], 240);  // red
    EXPECT_LT(bt709.data[2], 20);
    EXPECT_GT(std::abs(bt709.data[1] - bt601.data[1]), 15) << "green differs between the matrices";
}

}  // namespace
}  // namespace vantorel::testing
