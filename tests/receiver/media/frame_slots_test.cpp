// The preview, thumbnail and snapshot slots.
#include "receiver/media/frame_slots.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// One byte per pixel, so a 4 by 1 frame holds four bytes. The preset number is neither 0 nor 1, so
// a slot that kept it would fail the checks on numbering.
VideoFrame frame_of(uint8_t fill, uint64_t width, uint64_t height) {
    VideoFrame frame;
    frame.data.assign(width * height, fill);
    frame.width = width;
    frame.height = height;
    frame.number = 77;  // ignored by the slots
    return frame;
}

TEST(FrameSlots, PreviewAndThumbnailAreNumberedIndependently) {
    FrameSlots slots;
    EXPECT_EQ(video::latest_preview(slots), nullptr);
    EXPECT_EQ(video::latest_thumbnail(slots), nullptr);

    video::store_preview(slots, frame_of(1, 4, 1));
    // Held across the next store, which must put a new frame in the slot and not write into this
    // one.
    auto first = video::latest_preview(slots);
    video::store_preview(slots, frame_of(2, 4, 1));
    video::store_thumbnail(slots, frame_of(3, 2, 1));

    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->number, 0u);
    EXPECT_EQ(first->data[0], 1);  // a reader's frame never changes
    EXPECT_EQ(video::latest_preview(slots)->number, 1u);
    EXPECT_EQ(video::latest_preview(slots)->data[0], 2);
    EXPECT_EQ(video::latest_thumbnail(slots)->number, 0u);
}

TEST(FrameSlots, RequestDiscardsAnUntakenFrameAndTakeEmptiesTheSlot) {
    FrameSlots slots;
    EXPECT_FALSE(video::take_snapshot(slots));

    video::request_snapshot(slots);
    EXPECT_TRUE(slots.snapshot_requested.load());
    slots.snapshot = SnapshotFrame{{1, 2, 3, 4}, 2, 1};  // as the decoder callback serves it
    slots.snapshot_requested = false;

    video::request_snapshot(slots);  // the stored frame was never taken
    // The second request emptied the slot, and a take that finds nothing leaves that request
    // pending, as the next check shows.
    EXPECT_FALSE(video::take_snapshot(slots));
    EXPECT_TRUE(slots.snapshot_requested.load());

    // The flag stays set this time; the take below succeeds because a frame is stored, whatever
    // the flag says.
    slots.snapshot = SnapshotFrame{{5, 6, 7, 8}, 2, 1};
    auto taken = video::take_snapshot(slots);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->data, (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_FALSE(video::take_snapshot(slots));
}

}  // namespace
}  // namespace vantorel
