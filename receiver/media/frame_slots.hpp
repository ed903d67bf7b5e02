// Pictures handed from GStreamer's streaming threads to the window without a
// queue: the newest preview frame, the newest thumbnail, and the processed
// frame taken for a snapshot. Each slot has its own lock, held only to swap
// or copy a reference; stored frames never change, so readers look at the
// pixels without any lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantorel {

// One picture: RGBA (4 bytes a pixel) for the preview, YUY2 (2 bytes a
// pixel) for the thumbnail, its rows one after another without padding.
// Never changed once stored.
struct VideoFrame {
    std::vector<uint8_t> data;
    uint64_t width = 0;
    uint64_t height = 0;
    // 0 for the first frame stored in its slot, then one more each time; the
    // window compares it with the last one it used.
    uint64_t number = 0;
};

// The processed YUY2 frame taken for a snapshot, at the output size, its
// rows one after another without padding (width x 2 bytes each).
struct SnapshotFrame {
    std::vector<uint8_t> data;
    uint64_t width = 0;
    uint64_t height = 0;
};

struct FrameSlots {
    std::mutex preview_mutex;
    std::shared_ptr<const VideoFrame> preview;  // RGBA, 640 wide
    std::mutex thumbnail_mutex;
    std::shared_ptr<const VideoFrame> thumbnail;  // YUY2, 160 wide
    std::mutex snapshot_mutex;
    std::optional<SnapshotFrame> snapshot;
    // Set by the window, cleared by the decoder callback when it serves it.
    std::atomic<bool> snapshot_requested{false};
    // Set while nobody can see the preview (the window is hidden): no
    // preview is made then.
    std::atomic<bool> preview_paused{false};
};

namespace video {

// Replace the slot's frame; the new frame's number is one above the
// replaced one's (0 when the slot was empty). The number given is ignored.
void store_preview(FrameSlots& slots, VideoFrame frame);
void store_thumbnail(FrameSlots& slots, VideoFrame frame);

std::shared_ptr<const VideoFrame> latest_preview(FrameSlots& slots);
std::shared_ptr<const VideoFrame> latest_thumbnail(FrameSlots& slots);

// Discards a stored snapshot frame, then raises the request.
void request_snapshot(FrameSlots& slots);
// The stored snapshot frame, leaving the slot empty.
std::optional<SnapshotFrame> take_snapshot(FrameSlots& slots);
// Withdraws a request the window gave up on: no later frame is copied for
// it, and a frame stored for it meanwhile is dropped.
void cancel_snapshot(FrameSlots& slots);

}  // namespace video
}  // namespace vantorel
