#include "receiver/media/frame_slots.hpp"

#include "receiver/media/gst.hpp"

#include <algorithm>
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

GstFlowReturn on_preview_frame(GstAppSink* appsink, gpointer user_data) {
    auto& slots = **static_cast<std::shared_ptr<FrameSlots>*>(user_data);
    gst::MiniRef<GstSample> sample(gst_app_sink_pull_sample(appsink));
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstCaps* caps = gst_sample_get_caps(sample.get());
    if (buffer == nullptr || caps == nullptr || gst_caps_get_size(caps) == 0) return GST_FLOW_OK;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    gint width = 0;
    gint height = 0;
    if (!gst_structure_get_int(structure, "width", &width) || !gst_structure_get_int(structure, "height", &height)) {
        return GST_FLOW_OK;
    }
    VideoFrame frame;
    // Rows are stored one after another, whatever pads them in the buffer.
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, caps)) frame.data = gst::PictureMap(buffer, info).packed();
    if (frame.data.empty()) {
        // Caps without a usable layout, or a short buffer: kept as it is.
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
        frame.data.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
    }
    // Caps never carry negative sizes; the casts keep a broken one from
    // turning into a huge number.
    frame.width = static_cast<uint64_t>(std::max(width, 0));
    frame.height = static_cast<uint64_t>(std::max(height, 0));
    store_preview(slots, std::move(frame));
    return GST_FLOW_OK;
}

void install_preview_callback(GstAppSink* appsink, std::shared_ptr<FrameSlots> slots) {
    gst::set_new_sample_callback(appsink, &on_preview_frame, std::move(slots));
}

}  // namespace vantorel::video
