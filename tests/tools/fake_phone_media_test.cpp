// The simulator's media sources produce what a real phone sends.
#include "tools/fake_phone/media_source.hpp"

#include <gtest/gtest.h>

namespace vantorel::fake_phone {
namespace {

class EncodedVideo : public ::testing::TestWithParam<const char*> {};

TEST_P(EncodedVideo, StartsWithKeyframeAndKeepsTheInterval) {
    VideoSourceOptions options;
    options.codec = GetParam();
    options.width = 320;
    options.height = 240;
    options.keyframe_interval = 10;
    // 21 frames with an interval of 10 put keyframes at 0, 10 and 20, so the interval is seen to
    // repeat.
    auto units = encode_frames(options, 21);
    ASSERT_TRUE(units) << units.error().message();
    ASSERT_EQ(units->size(), 21u);
    uint64_t last_pts = 0;
    for (size_t i = 0; i < units->size(); ++i) {
        const auto& unit = (*units)[i];
        EXPECT_EQ(unit.keyframe, i % 10 == 0) << "frame " << i;
        // Byte stream: every access unit starts with a start code.
        ASSERT_GE(unit.data.size(), 4u);
        // A start code is 00 00 01 or 00 00 00 01, so the 1 may be the third or the fourth byte.
        EXPECT_TRUE(unit.data[0] == 0 && unit.data[1] == 0 && (unit.data[2] == 1 || unit.data[3] == 1));
        if (i > 0) {
            EXPECT_GT(unit.pts_us, last_pts);
        }
        last_pts = unit.pts_us;
    }
    // Frames 0 to 20 are 20 steps of 1/30 s, about 666,667 µs. The 100 µs leave room for rounding.
    EXPECT_NEAR(static_cast<double>((*units)[20].pts_us - (*units)[0].pts_us), 20 * 1e6 / 30, 100);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncodedVideo, ::testing::Values("h264", "hevc"));

TEST(AudioToneTest, PacketsAreContiguousAndSkipLeavesAGap) {
    AudioTone tone(48000, 440.0, std::chrono::milliseconds(20));
    const auto a = tone.next();
    const auto b = tone.next();
    // 20 ms at 48000 Hz are 960 samples of two bytes each.
    EXPECT_EQ(a.samples.size(), 960u * 2);
    EXPECT_EQ(a.pts_us, 0u);
    EXPECT_EQ(b.pts_us, 20000u);
    tone.skip(std::chrono::milliseconds(2500));
    // Two packets end at 40,000 µs and the skip adds 2,500,000, so the next one starts at
    // 2,540,000.
    EXPECT_EQ(tone.next().pts_us, 2540000u);
}

TEST(VideoSourceTest, RefusesUnknownCodec) {
    VideoSourceOptions options;
    options.codec = "vp9";
    auto source = VideoSource::start(options);
    // The codec is refused by start itself, before a frame is asked for.
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().message(), "unsupported codec: vp9");
}

}  // namespace
}  // namespace vantorel::fake_phone
