// The camera's frame feed and its NV12 copy: which frame of the section it
// takes, when it shows the placeholder, how it scales, and what it never
// writes.
#include "camera/feed.hpp"
#include "camera/shared.hpp"
#include "tests/support/camera_pictures.hpp"
#include "tests/support/section_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::Picture;
using wincam::FrameFeed;
using Clock = std::chrono::steady_clock;

// Frames are stamped with this tick and requests are made at it unless a test says otherwise, so a
// frame's age is zero by default. It is large enough to take an hour off: 100'000'000 - 3'600'000
// is still positive.
constexpr std::uint64_t kNow = 100'000'000;  // the camera's tick in these tests

// Puts a frame into a slot as the writer does, with the header fields given.
void put_frame(testing::CameraSection& section, std::uint32_t slot, const Picture& frame, std::uint32_t width,
               std::uint32_t height, std::uint64_t writer_tick = kNow) {
    auto* header = section.header();
    // The copy stops at the slot's size, so a long picture can't run into the next slot. The width
    // and height below come from the caller and need not match the picture, which lets a test
    // claim 1921x1080 over an ordinary frame.
    std::memcpy(section.slot(slot), frame.data(), std::min<std::size_t>(frame.size(), wincam::kSlotSize));
    // Adding two changes the number but keeps its parity, as one finished write does. Tests that
    // want a slot caught in the middle of a write add one instead and leave it odd.
    header->slots[slot].seq += 2;
    header->slots[slot].width = width;
    header->slots[slot].height = height;
    header->latest = slot;
    header->frames_written += 1;
    header->writer_tick = writer_tick;
}

// The feed's picture at width × height, packed (pitch = width).
Picture fill(FrameFeed& feed, std::uint32_t width, std::uint32_t height, std::uint64_t tick = kNow,
             Clock::time_point now = Clock::now()) {
    // A byte the feed leaves out stays 0xEE and shows up in same(). The size is luma plus half as
    // much chroma: 1280x720 gives 921,600 + 460,800 = 1,382,400 bytes.
    Picture out(std::size_t{width} * height * 3 / 2, 0xEE);
    // The two times do different jobs: tick is set against the writer's tick to judge a frame's
    // age, while now paces the retries for a section that could not be used.
    feed.fill_at(out.data(), out.size(), width, height, width, tick, now);
    return out;
}

// Equal pictures; else where they first differ (a whole picture is too long
// to print).
::testing::AssertionResult same(const Picture& actual, const Picture& expected) {
    // The sizes must match before the comparison: std::mismatch gets no end for expected and would
    // read past it if it were the shorter one.
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    }
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (diff.first == actual.end()) return ::testing::AssertionSuccess();
    // The braces turn the byte into an int, so it prints as a number and not as a character.
    return ::testing::AssertionFailure() << "byte " << (diff.first - actual.begin()) << " is " << int{*diff.first}
                                         << ", expected " << int{*diff.second};
}

// The picture a live frame n should give. It comes from the plain scaler in the test support, not
// from the feed's own copy, so the two can disagree.
Picture frame_at(std::uint32_t n, std::uint32_t width, std::uint32_t height) {
    return testing::nearest_neighbour(testing::numbered_frame(n), testing::kFrameWidth, testing::kFrameHeight, width,
                                      height);
}

TEST(CameraFeed, FirstRequestMakesAnOwnerOnlySectionAndShowsThePlaceholder) {
    const std::string name = testing::unique_section_name();
    {
        // The inner scope ends the feed, the handle and the view before the section's name is
        // removed below.
        FrameFeed feed(name);
        // Nobody has made a section under this name, so this first request has to create it; the
        // checks below look at what it left behind.
        EXPECT_TRUE(same(fill(feed, 1280, 720), testing::placeholder(1280, 720)));
        ASSERT_TRUE(feed.mapped());

        struct stat st {};
        // The section is visible as a file under /dev/shm. Masking with 0777 drops the file type
        // bits and leaves the permissions, read and write for the owner alone.
        ASSERT_EQ(::stat(("/dev/shm" + section::object_name(name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, static_cast<off_t>(wincam::kSectionSize));

        // A second mapping, independent of the feed's, shows what another process would find in
        // the header.
        auto handle = section::open(name, wincam::kSectionSize);
        ASSERT_TRUE(handle);
        auto view = section::map(*handle);
        ASSERT_TRUE(view);
        const auto* header = static_cast<const wincam::SectionHeader*>(view->data());
        EXPECT_EQ(header->magic, wincam::kMagic);
        EXPECT_EQ(header->frames_written, 0u);
        // The feed leaves its tick even when it had only the placeholder to show.
        EXPECT_EQ(header->reader_tick, kNow);
    }
    (void)section::remove(name);
}

TEST(CameraFeed, AFrameIsLiveForFifteenHundredMilliseconds) {
    struct Case {
        const char* name;
        // Signed, because the writer may be ahead. In unsigned arithmetic an age of -5 wraps to a
        // huge number, so the first row fails if the feed takes the plain difference for an age.
        // The limit itself still counts as live: 1500 passes, 1501 does not.
        std::int64_t age;  // camera tick minus writer tick
        bool live;
    };
    const Case cases[] = {
        {"writer a few ms ahead", -5, true},
        {"just written", 0, true},
        {"1500 ms old", 1500, true},
        {"1501 ms old", 1501, false},
        {"an hour old", 3'600'000, false},
    };
    testing::CameraSection section;
    put_frame(section, 1, testing::numbered_frame(7), 1920, 1080);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sum is done in signed numbers: age -5 gives 100'000'005, age 1501 gives 99'998'499.
        section.header()->writer_tick = static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) - c.age);
        // Each row gets a new feed, since a feed that has read a whole frame remembers it and
        // could carry it into the next row.
        FrameFeed feed(section.name());
        EXPECT_TRUE(same(fill(feed, 1280, 720), c.live ? frame_at(7, 1280, 720) : testing::placeholder(1280, 720)));
    }
}

TEST(CameraFeed, NoFrameWrittenYetShowsThePlaceholder) {
    testing::CameraSection section;
    put_frame(section, 1, testing::numbered_frame(7), 1920, 1080);
    // Slot 1 still holds a whole, fresh frame, so only the zero count can call for the
    // placeholder.
    section.header()->frames_written = 0;
    FrameFeed feed(section.name());
    EXPECT_TRUE(same(fill(feed, 640, 360), testing::placeholder(640, 360)));
}

TEST(CameraFeed, TakesTheSlotLatestNamesModuloThree) {
    testing::CameraSection section;
    put_frame(section, 2, testing::numbered_frame(2), 1920, 1080);
    put_frame(section, 1, testing::numbered_frame(1), 1920, 1080);
    // 4 modulo 3 is 1, so frame 1 is due. Slot 2 holds a different valid frame, which would show
    // if the feed picked it.
    section.header()->latest = 4;
    FrameFeed feed(section.name());
    EXPECT_TRUE(same(fill(feed, 1920, 1080), testing::numbered_frame(1)));
}

TEST(CameraFeed, ASlotBeingWrittenShowsThePlaceholderToAFreshFeed) {
    testing::CameraSection section;
    put_frame(section, 0, testing::numbered_frame(3), 1920, 1080);
    put_frame(section, 1, testing::numbered_frame(4), 1920, 1080);
    // Slot 0 still holds a whole frame, but the feed is not to go looking for it: only the slot
    // that latest names counts.
    section.header()->slots[1].seq += 1;  // odd: the writer is in it
    FrameFeed feed(section.name());
    EXPECT_TRUE(same(fill(feed, 1280, 720), testing::placeholder(1280, 720)));
}

// Once a frame was read whole, a slot caught being written shows that frame
// again rather than the placeholder or a mix of two frames.
TEST(CameraFeed, ASlotBeingWrittenShowsTheLastWholeFrame) {
    testing::CameraSection section;
    put_frame(section, 1, testing::numbered_frame(5), 1920, 1080);
    FrameFeed feed(section.name());
    // This request gives the feed a whole frame to fall back on.
    EXPECT_TRUE(same(fill(feed, 1280, 720), frame_at(5, 1280, 720)));

    auto& slot = section.header()->slots[2];
    slot.seq += 1;
    // Half of frame 6 goes in while the number is odd, and latest then points at it, so the feed
    // meets a torn slot. The writer's tick is unchanged, so frame 5 isn't shown as stale.
    std::memcpy(section.slot(2), testing::numbered_frame(6).data(), wincam::frame_bytes(1920, 1080) / 2);
    slot.width = 1920;
    slot.height = 1080;
    section.header()->latest = 2;
    EXPECT_TRUE(same(fill(feed, 1280, 720), frame_at(5, 1280, 720)));
}

TEST(CameraFeed, SlotSizesOutsideTheLimitsShowThePlaceholder) {
    struct Case {
        std::uint32_t width, height;
    };
    // Each row breaks one limit: a column or a row too many, or a side of zero. Everything else in
    // the header is that of a good frame.
    const Case cases[] = {{1921, 1080}, {0, 720}, {1280, 1081}, {1280, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        testing::CameraSection section;
        put_frame(section, 1, testing::numbered_frame(9), c.width, c.height);
        FrameFeed feed(section.name());
        EXPECT_TRUE(same(fill(feed, 1280, 720), testing::placeholder(1280, 720)));
    }
}

// A frame one pixel wide or high holds no whole chroma pair to scale from:
// the placeholder, not a read past the frame.
TEST(CameraFeed, FramesTooThinToScaleShowThePlaceholder) {
    struct Case {
        std::uint32_t width, height;
    };
    // One pixel halves to zero in whole numbers, so these frames have no chroma column, no chroma
    // row, or neither.
    for (const auto& c : {Case{1, 4}, Case{1920, 1}, Case{1, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        testing::CameraSection section;
        put_frame(section, 1, Picture(wincam::frame_bytes(c.width, c.height), 0x77), c.width, c.height);
        FrameFeed feed(section.name());
        EXPECT_TRUE(same(fill(feed, 1280, 720), testing::placeholder(1280, 720)));
    }
}

TEST(CameraFeed, SmallOddFramesScaleWithinTheirBytes) {
    testing::CameraSection section;
    // Stretched to 640 columns, column 213 still comes from 213·3/640 = 0 and column 214 from 1;
    // the last, 639, comes from 2, inside the source row.
    const Picture tiny = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4};  // 3x3: 9 luma, 4 chroma bytes
    put_frame(section, 1, tiny, 3, 3);
    FrameFeed feed(section.name());
    EXPECT_TRUE(same(fill(feed, 640, 360), testing::nearest_neighbour(tiny, 3, 3, 640, 360)));
}

// Another layout version is never used, never created over, and never
// tagged; the feed looks again once a second.
TEST(CameraFeed, ASectionWithAnotherTagIsLeftAloneAndRetriedEverySecond) {
    testing::CameraSection section(0x32435256);  // "VRC2"
    put_frame(section, 1, testing::numbered_frame(8), 1920, 1080);
    FrameFeed feed(section.name());
    // The three requests share one start time and pass made-up offsets, so the retry limit is
    // tested to the millisecond without waiting.
    const auto start = Clock::now();
    EXPECT_TRUE(same(fill(feed, 1280, 720, kNow, start), testing::placeholder(1280, 720)));
    EXPECT_FALSE(feed.mapped());
    EXPECT_EQ(section.header()->magic, 0x32435256u);
    // Still zero: the feed has not written its tick into a section it can't use.
    EXPECT_EQ(section.header()->reader_tick, 0u);

    // The tag is right from here on, yet at 999 ms the feed must not have looked again. At exactly
    // 1000 ms it looks, maps the section and shows the frame.
    section.set_magic(wincam::kMagic);
    EXPECT_TRUE(same(fill(feed, 1280, 720, kNow, start + 999ms), testing::placeholder(1280, 720)));
    EXPECT_FALSE(feed.mapped());
    EXPECT_TRUE(same(fill(feed, 1280, 720, kNow, start + 1000ms), frame_at(8, 1280, 720)));
    EXPECT_TRUE(feed.mapped());
}

// The tag goes only into a section the camera made itself.
TEST(CameraFeed, AnUntaggedSectionOfSomeoneElseStaysUntagged) {
    testing::CameraSection section(0);
    FrameFeed feed(section.name());
    EXPECT_TRUE(same(fill(feed, 640, 360), testing::placeholder(640, 360)));
    EXPECT_FALSE(feed.mapped());
    EXPECT_EQ(section.header()->magic, 0u);
}

TEST(CameraFeed, ThePlaceholderFollowsTheRequestedSize) {
    const std::string name = testing::unique_section_name();
    {
        FrameFeed feed(name);
        // One feed serves every size here, larger, smaller and the same twice, so a placeholder
        // kept from the request before would be caught.
        EXPECT_TRUE(same(fill(feed, 1920, 1080), testing::placeholder(1920, 1080)));
        EXPECT_TRUE(same(fill(feed, 640, 360), testing::placeholder(640, 360)));
        EXPECT_TRUE(same(fill(feed, 640, 360), testing::placeholder(640, 360)));
        EXPECT_TRUE(same(fill(feed, 1280, 720), testing::placeholder(1280, 720)));
    }
    (void)section::remove(name);
}

Picture random_picture(std::uint32_t width, std::uint32_t height, unsigned seed) {
    // std::mt19937 gives the same numbers for a seed everywhere, so a failure can be repeated. The
    // cast keeps the low eight bits.
    std::mt19937 random(seed);
    Picture picture(std::size_t{width} * height * 3 / 2);
    for (auto& byte : picture) byte = static_cast<std::uint8_t>(random());
    return picture;
}

TEST(CameraCopy, ScalesByNearestNeighbourOnBothGrids) {
    struct Case {
        std::uint32_t sw, sh, dw, dh;
    };
    // Shrinking and growing by 1.5 and by 3, the same size, and 1918x1078, whose ratio to 1280x720
    // is not a round one.
    const Case cases[] = {
        {1920, 1080, 1280, 720}, {1280, 720, 1920, 1080}, {1920, 1080, 640, 360},
        {640, 360, 1920, 1080},  {1920, 1080, 1920, 1080}, {1918, 1078, 1280, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh));
        const Picture source = random_picture(c.sw, c.sh, c.sw + c.dh);
        Picture out(std::size_t{c.dw} * c.dh * 3 / 2, 0xEE);
        wincam::shared::copy_nv12(source.data(), source.size(), c.sw, c.sh, out.data(), out.size(), c.dw, c.dh, c.dw);
        EXPECT_TRUE(same(out, testing::nearest_neighbour(source, c.sw, c.sh, c.dw, c.dh)));
    }
}

// Positions worked out by hand, so the rule is also held without the help of the plain scaler.
TEST(CameraCopy, SpotChecksOfTheSamplingRule) {
    const Picture source = random_picture(1920, 1080, 1);
    Picture out(1280 * 720 * 3 / 2);
    wincam::shared::copy_nv12(source.data(), source.size(), 1920, 1080, out.data(), out.size(), 1280, 720, 1280);
    // Chroma follows luma directly. A row holds half as many pairs of two bytes, so it is as long
    // as a luma row.
    const std::uint8_t* chroma_in = source.data() + 1920 * 1080;
    const std::uint8_t* chroma_out = out.data() + 1280 * 720;
    // Luma column x from column ⌊1.5x⌋ of row ⌊1.5y⌋.
    EXPECT_EQ(out[1 * 1280 + 1], source[1 * 1920 + 1]);
    EXPECT_EQ(out[3 * 1280 + 3], source[4 * 1920 + 4]);
    // The last sample: 1279·1.5 = 1918.5 and 719·1.5 = 1078.5, both rounded down. The source's
    // last row and column are not used at this ratio.
    EXPECT_EQ(out[719 * 1280 + 1279], source[1078 * 1920 + 1918]);
    // Chroma pair i of row j from pair ⌊1.5i⌋ of row ⌊1.5j⌋, U and V together.
    EXPECT_EQ(chroma_out[3 * 1280 + 2 * 3], chroma_in[4 * 1920 + 2 * 4]);
    EXPECT_EQ(chroma_out[3 * 1280 + 2 * 3 + 1], chroma_in[4 * 1920 + 2 * 4 + 1]);
}

TEST(CameraCopy, NeverWritesPastTheWidthOfAPitchedRow) {
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "copied");
        const std::uint32_t sw = scaled ? 1280 : 1920, sh = scaled ? 720 : 1080;
        const Picture source = random_picture(sw, sh, 2);
        // 2048 - 1920 leaves 128 bytes after each row that belong to the caller.
        constexpr std::uint64_t kPitch = 2048;
        Picture out(kPitch * 1080 * 3 / 2, 0xEE);
        wincam::shared::copy_nv12(source.data(), source.size(), sw, sh, out.data(), out.size(), 1920, 1080, kPitch);
        const Picture expected = testing::nearest_neighbour(source, sw, sh, 1920, 1080);
        // Luma's 1080 rows and chroma's 540 are equally long and lie one after the other at the
        // same pitch, so one loop covers both.
        for (std::size_t row = 0; row < 1080 + 540; ++row) {
            ASSERT_TRUE(std::equal(expected.begin() + row * 1920, expected.begin() + (row + 1) * 1920,
                                   out.begin() + row * kPitch))
                << "row " << row;
            ASSERT_TRUE(std::all_of(out.begin() + row * kPitch + 1920, out.begin() + (row + 1) * kPitch,
                                    [](std::uint8_t b) { return b == 0xEE; }))
                << "row " << row;
        }
    }
}

TEST(CameraCopyDeathTest, BuffersTooSmallEndTheProcessBeforeAnyWrite) {
    const Picture source = random_picture(640, 360, 3);
    Picture out(640 * 360 * 3 / 2);
    EXPECT_DEATH(wincam::shared::copy_nv12(source.data(), source.size(), 640, 360, out.data(), out.size() - 1, 640,
                                           360, 640),
                 "destination too small");
    EXPECT_DEATH(wincam::shared::copy_nv12(source.data(), source.size() / 2, 640, 360, out.data(), out.size(), 640,
                                           360, 640),
                 "source too small");
    // The buffer is large enough in bytes; it is the pitch of 320, shorter than a row of 640, that
    // must be refused.
    EXPECT_DEATH(wincam::shared::copy_nv12(source.data(), source.size(), 640, 360, out.data(), out.size(), 640, 360,
                                           320),
                 "destination too small");
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// The end-to-end tests judge samples row by row; that judge must agree with
// the plain scaler above on every size the camera offers.
TEST(CameraPictures, TheJudgeAgreesWithThePlainScaler) {
    testing::Judge judge;
    for (const auto& [w, h] : {std::pair{1920u, 1080u}, {1280u, 720u}, {640u, 360u}}) {
        // 300 doesn't fit in one byte and 70'000 doesn't fit in two, so a judge that reads back
        // only part of the number fails.
        for (std::uint32_t n : {1u, 300u, 70'000u}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " frame " + std::to_string(n));
            Picture scaled = testing::nearest_neighbour(testing::numbered_frame(n), 1920, 1080, w, h);
            EXPECT_EQ(judge.judge(scaled, w, h).frame, n);
            scaled[scaled.size() - 1] ^= 1;  // a chroma byte
            EXPECT_FALSE(judge.judge(scaled, w, h).frame);
            // Flipping the same bit again restores the picture, so the luma check below starts
            // from an exact one.
            scaled[scaled.size() - 1] ^= 1;
            // A sample in the middle row, a third of the way across: for 1280x720 that is byte
            // 1280·360 + 426 = 461,226, well inside the 921,600 luma bytes.
            scaled[w * (h / 2) + w / 3] ^= 1;  // a luma byte
            EXPECT_FALSE(judge.judge(scaled, w, h).frame);
        }
        EXPECT_TRUE(judge.judge(testing::placeholder(w, h), w, h).placeholder);
    }
}

}  // namespace
}  // namespace vantorel
