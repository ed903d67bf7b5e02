/*
 * Pushes one raw frame through a GStreamer pipeline built from text and returns the resulting
 * picture as tightly packed bytes. run_frame feeds the frame and the end of stream, pulls one
 * sample, then copies each plane row by row. Failures are recorded as gtest expectations and give
 * an empty vector.
 */
#include "tests/support/one_frame.hpp"

#include "receiver/media/gst.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

namespace vantorel::testing {

std::string raw_caps(const char* format, std::uint32_t width, std::uint32_t height) {
    return std::string("video/x-raw,format=") + format + ",width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=30/1,pixel-aspect-ratio=1/1";
}

std::vector<std::uint8_t> run_frame(const std::string& input_caps, std::span<const std::uint8_t> input,
                                    const std::string& middle) {
    // sync=false hands the frame over at once instead of waiting for its time on the pipeline
    // clock.
    auto parsed = gst::parse_pipeline("appsrc name=src format=time caps=" + input_caps + " ! " + middle +
                                      " ! appsink name=sink sync=false");
    EXPECT_TRUE(parsed) << parsed.error().message();
    if (!parsed) return {};
    gst::Pipeline pipeline(parsed->release());
    auto src = gst::find_element(pipeline.get(), "src");
    auto sink = gst::find_element(pipeline.get(), "sink");
    EXPECT_TRUE(gst::play(pipeline.get(), "test pipeline"));
    // The input is copied and the push takes over the new buffer, so the span need not outlive
    // this call.
    gst_app_src_push_buffer(GST_APP_SRC(src.get()), gst_buffer_new_memdup(input.data(), input.size()));
    // Lets elements that hold frames back release them.
    gst_app_src_end_of_stream(GST_APP_SRC(src.get()));
    // Gives null on end of stream without a frame or after 30 seconds, so a stuck pipeline cannot
    // hang the test.
    gst::MiniRef<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 30 * GST_SECOND));
    EXPECT_TRUE(sample);
    if (!sample) return {};
    GstVideoInfo info;
    EXPECT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())));
    GstVideoFrame frame;
    const bool mapped = gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample.get()), GST_MAP_READ);
    EXPECT_TRUE(mapped);
    if (!mapped) return {};
    std::vector<std::uint8_t> packed;
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
        const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane));
        // Bytes of real picture per row. At width 640, I420 gives 640 for Y and 320 for U; NV12's
        // chroma plane gives 320 * 2 = 640, and YUY2 gives 640 * 2 = 1280.
        const auto row = static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane)) *
                         static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, plane));
        for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane); ++y) {
            // Advances by the stride but copies just row bytes, which leaves the padding out.
            packed.insert(packed.end(), data + y * stride, data + y * stride + row);
        }
    }
    gst_video_frame_unmap(&frame);
    return packed;
}

}  // namespace vantorel::testing
