// The preview, thumbnail and snapshot slots, and the preview callback on a
// real appsink.
#include "receiver/media/frame_slots.hpp"
#include "receiver/media/gst.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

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
    EXPECT_FALSE(video::take_snapshot(slots));
    EXPECT_TRUE(slots.snapshot_requested.load());

    slots.snapshot = SnapshotFrame{{5, 6, 7, 8}, 2, 1};
    auto taken = video::take_snapshot(slots);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->data, (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_FALSE(video::take_snapshot(slots));
}

// appsrc ! appsink with the preview callback: samples go through a real
// appsink, with caps chosen by the test.
struct PreviewSink {
    gst::Pipeline pipeline;
    gst::Ref<GstElement> src;

    explicit PreviewSink(std::shared_ptr<FrameSlots> slots) {
        EXPECT_TRUE(gst::init());
        auto parsed = gst::parse_pipeline("appsrc name=src format=time ! appsink name=sink sync=false");
        EXPECT_TRUE(parsed) << parsed.error().message();
        pipeline.reset(parsed->release());
        src = gst::find_element(pipeline.get(), "src");
        auto sink = gst::find_element(pipeline.get(), "sink");
        video::install_preview_callback(GST_APP_SINK(sink.get()), std::move(slots));
        EXPECT_TRUE(gst::play(pipeline.get(), "preview test"));
    }
    void push(const char* caps_text, size_t bytes) {
        gst::MiniRef<GstCaps> caps(gst_caps_from_string(caps_text));
        gst_app_src_set_caps(GST_APP_SRC(src.get()), caps.get());
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_memset(buffer, 0, 0xAB, bytes);
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer), GST_FLOW_OK);
    }
    // RGBA rows `stride` bytes apart, as the buffer's video meta says.
    void push_rgba(uint32_t width, uint32_t height, size_t stride, const std::vector<uint8_t>& bytes) {
        const std::string caps_text =
            "video/x-raw,format=RGBA,width=" + std::to_string(width) + ",height=" + std::to_string(height);
        gst::MiniRef<GstCaps> caps(gst_caps_from_string(caps_text.c_str()));
        gst_app_src_set_caps(GST_APP_SRC(src.get()), caps.get());
        GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
        gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(stride)};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_RGBA, width, height, 1,
                                       offsets, strides);
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer), GST_FLOW_OK);
    }
};

std::shared_ptr<const VideoFrame> wait_preview(FrameSlots& slots) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!video::latest_preview(slots) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return video::latest_preview(slots);
}

TEST(PreviewCallback, StoresFramesAndSkipsSamplesWithoutASize) {
    auto slots = std::make_shared<FrameSlots>();
    PreviewSink sink(slots);
    sink.push("video/x-raw,format=RGBA,width=4", 16);  // no height: dropped
    sink.push("video/x-raw,format=RGBA,width=4,height=2", 32);

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!video::latest_preview(*slots) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    auto preview = video::latest_preview(*slots);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->number, 0u);  // the sample without a height was not stored
    EXPECT_EQ(preview->width, 4u);
    EXPECT_EQ(preview->height, 2u);
    EXPECT_EQ(preview->data, std::vector<uint8_t>(32, 0xAB));
}

// Rows padded past the picture, as a pool with aligned rows gives them: the
// preview holds the picture's rows one after another, without the padding.
TEST(PreviewCallback, PaddedRowsAreStoredWithoutTheirPadding) {
    auto slots = std::make_shared<FrameSlots>();
    PreviewSink sink(slots);
    constexpr uint32_t kWidth = 4, kHeight = 3;
    constexpr size_t kStride = kWidth * 4 + 12;
    std::vector<uint8_t> bytes(kStride * kHeight, 0xEE);
    std::vector<uint8_t> packed;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint8_t pixel[4] = {static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 80), 7, 255};
            std::copy(pixel, pixel + 4, bytes.begin() + static_cast<long>(y * kStride + x * 4));
            packed.insert(packed.end(), pixel, pixel + 4);
        }
    }
    sink.push_rgba(kWidth, kHeight, kStride, bytes);
    auto preview = wait_preview(*slots);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->width, kWidth);
    EXPECT_EQ(preview->height, kHeight);
    EXPECT_EQ(preview->data, packed);
}

}  // namespace
}  // namespace vantorel
