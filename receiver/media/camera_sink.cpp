// Reading the virtual-camera pipeline's frames out of their GStreamer
// buffers for the frame writer.
#include "receiver/media/camera_sink.hpp"

#include "core/handover.hpp"
#include "receiver/media/gst.hpp"

#include <gst/video/video.h>

namespace vantorel::wincam {
namespace {

// The planes of a buffer: its video meta when it carries one, else the
// default layout of its caps, else rows packed as the section holds them.
Nv12Frame buffer_layout(GstBuffer* buffer, GstCaps* caps, std::span<const std::uint8_t> bytes, std::uint32_t width,
                        std::uint32_t height) {
    Nv12Frame frame = Nv12Frame::packed(bytes, width, height);
    auto stride = [](gint s) { return s > 0 ? static_cast<std::size_t>(s) : std::size_t{0}; };
    if (const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
        meta && meta->format == GST_VIDEO_FORMAT_NV12 && meta->n_planes >= 2) {
        frame.luma_offset = meta->offset[0];
        frame.luma_stride = stride(meta->stride[0]);
        frame.chroma_offset = meta->offset[1];
        frame.chroma_stride = stride(meta->stride[1]);
        return frame;
    }
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_NV12) {
        frame.luma_offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
        frame.luma_stride = stride(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
        frame.chroma_offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, 1);
        frame.chroma_stride = stride(GST_VIDEO_INFO_PLANE_STRIDE(&info, 1));
    }
    return frame;
}

// A buffer mapped for reading, unmapped when it goes.
class MappedBuffer {
public:
    explicit MappedBuffer(GstBuffer* buffer) : buffer_(buffer) { mapped_ = gst_buffer_map(buffer, &map_, GST_MAP_READ); }
    ~MappedBuffer() {
        if (mapped_) gst_buffer_unmap(buffer_, &map_);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    bool ok() const { return mapped_; }
    std::span<const std::uint8_t> bytes() const { return {map_.data, map_.size}; }

private:
    GstBuffer* buffer_;
    GstMapInfo map_{};
    bool mapped_ = false;
};

}  // namespace

void write_sample(GstSample* sample, FrameWriter& writer) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!buffer || !caps || gst_caps_get_size(caps) == 0) return;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    gint width = 0;
    gint height = 0;
    if (!gst_structure_get_int(structure, "width", &width) || !gst_structure_get_int(structure, "height", &height)) {
        return;
    }
    // YUY2 is read by the rows its buffer really has (video meta, else the
    // caps' default layout).
    if (GstVideoInfo info;
        gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_YUY2) {
        const gst::PictureMap picture(buffer, info);
        if (!picture.ok()) return;
        Yuy2Frame frame = Yuy2Frame::packed(picture.rows(), static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height));
        frame.stride = picture.stride();
        // The decoder's pooled frames are written by our code on its thread.
        handover::taken_over(picture.rows().data());
        writer.write(frame);
        handover::handed_over(picture.rows().data());
        return;
    }
    MappedBuffer mapped(buffer);
    if (!mapped.ok()) return;
    // Compared as unsigned: a negative size counts as too large.
    writer.write(buffer_layout(buffer, caps, mapped.bytes(), static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height)));
}

GstFlowReturn write_frame(GstAppSink* sink, FrameWriter& writer) {
    gst::MiniRef<GstSample> sample(gst_app_sink_pull_sample(sink));
    if (!sample) return GST_FLOW_EOS;
    write_sample(sample.get(), writer);
    return GST_FLOW_OK;
}

}  // namespace vantorel::wincam
