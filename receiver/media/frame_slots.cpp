#include "receiver/media/frame_slots.hpp"

#include <utility>

namespace vantorel::video {
namespace {

// Swaps the new frame in under the slot's lock; the replaced frame is
// released after the lock (it may be the last reference to a big buffer).
void store(std::mutex& mutex, std::shared_ptr<const VideoFrame>& slot, VideoFrame frame) {
    std::shared_ptr<const VideoFrame> replaced;
    std::lock_guard lock(mutex);
    frame.number = slot ? slot->number + 1 : 0;
    replaced = std::exchange(slot, std::make_shared<const VideoFrame>(std::move(frame)));
}

std::shared_ptr<const VideoFrame> latest(std::mutex& mutex, const std::shared_ptr<const VideoFrame>& slot) {
    std::lock_guard lock(mutex);
    return slot;
}

}  // namespace

void store_preview(FrameSlots& slots, VideoFrame frame) {
    store(slots.preview_mutex, slots.preview, std::move(frame));
}

void store_thumbnail(FrameSlots& slots, VideoFrame frame) {
    store(slots.thumbnail_mutex, slots.thumbnail, std::move(frame));
}

std::shared_ptr<const VideoFrame> latest_preview(FrameSlots& slots) {
    return latest(slots.preview_mutex, slots.preview);
}

std::shared_ptr<const VideoFrame> latest_thumbnail(FrameSlots& slots) {
    return latest(slots.thumbnail_mutex, slots.thumbnail);
}

void request_snapshot(FrameSlots& slots) {
    {
        std::lock_guard lock(slots.snapshot_mutex);
        slots.snapshot.reset();
    }
    slots.snapshot_requested.store(true);
}

std::optional<SnapshotFrame> take_snapshot(FrameSlots& slots) {
    std::lock_guard lock(slots.snapshot_mutex);
    return std::exchange(slots.snapshot, std::nullopt);
}

void cancel_snapshot(FrameSlots& slots) {
    // The flag first: once it is clear no decoder callback starts a copy. A
    // copy already under way may still land afterwards; the next request
    // discards it.
    slots.snapshot_requested.store(false);
    std::optional<SnapshotFrame> dropped;
    std::lock_guard lock(slots.snapshot_mutex);
    dropped = std::exchange(slots.snapshot, std::nullopt);
}

}  // namespace vantorel::video
