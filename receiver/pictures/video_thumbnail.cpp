/*
 * Runs a GStreamer pipeline just far enough to preroll one picture of a recording, then turns that
 * sample into gap-free RGBA rows. Decoding happens on the pipeline's own threads while the caller
 * blocks on the bus until preroll, an error, end of stream or the time limit. Failures all come
 * back as an empty result, without a reason.
 */
#include "receiver/pictures/video_thumbnail.hpp"

#include "receiver/media/gst.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace vantorel::pictures {
namespace {

std::optional<Image> image_of(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0;
    // The sides are multiplied in 64 bits, so the product can't overflow before it is compared
    // with the limit.
    if (!s || !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
        width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPixels) {
        return std::nullopt;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer) return std::nullopt;
    // The appsink's caps say RGBA; the rows may be padded, so the video
    // layout of the caps decides where each row starts.
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return std::nullopt;
    gst::PictureMap map(buffer, info);
    if (!map.ok()) return std::nullopt;
    Image image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.rgba = map.packed();
    // Exactly width * height * 4 bytes must remain, 230400 for 320x180: a shorter buffer is
    // refused, a longer one trimmed.
    if (image.rgba.size() < size_t{image.width} * image.height * 4) return std::nullopt;
    image.rgba.resize(size_t{image.width} * image.height * 4);
    return image;
}

}  // namespace

std::optional<Image> video_thumbnail(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    if (!gst::init()) return std::nullopt;
    auto parsed = gst::parse_pipeline(kVideoThumbnailPipeline);
    if (!parsed) return std::nullopt;
    gst::Pipeline pipeline(parsed->release());
    auto src = gst::find_element(pipeline.get(), "src");
    auto out = gst::find_element(pipeline.get(), "out");
    if (!src || !out || !GST_IS_APP_SINK(out.get())) return std::nullopt;
    g_object_set(src.get(), "location", path.c_str(), nullptr);
    // PAUSED makes the sink take one buffer and hold it; nothing plays on.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return std::nullopt;

    // The preroll or the first error, whichever the bus reports first.
    gst::Ref<GstBus> bus(gst_element_get_bus(pipeline.get()));
    // End of stream is in the mask so that it ends the wait early, though it gives no picture. On
    // a timeout the message is null.
    const auto types = static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS);
    gst::MiniRef<GstMessage> message(
        gst_bus_timed_pop_filtered(bus.get(), static_cast<GstClockTime>(limit.count()) * GST_MSECOND, types));
    std::optional<Image> image;
    if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ASYNC_DONE) {
        // The preroll sample is already waiting after ASYNC_DONE, hence the zero timeout.
        gst::MiniRef<GstSample> sample(gst_app_sink_try_pull_preroll(GST_APP_SINK(out.get()), 0));
        if (sample) image = image_of(sample.get());
    }
    gst::stop(pipeline.get());
    return image;
}

// Pictures fit a square box, while the video pipeline fixes only the width, so an upright
// recording can come out taller than 320.
std::optional<Image> capture_thumbnail(const std::filesystem::path& path, bool is_picture) {
    return is_picture ? picture_thumbnail(path, kThumbnailBox) : video_thumbnail(path);
}

}  // namespace vantorel::pictures
