// I420 to YUY2 with the look in one pass, against GStreamer's own
// videoconvert followed by the look pass, which the decoder used before.
#include "receiver/media/convert.hpp"
#include "receiver/media/gst.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vantorel::testing {
namespace {

// Random planes whose rows carry `pad` bytes of noise past the picture.
struct Planes {
    uint32_t width, height;
    size_t y_stride, c_stride;
    std::vector<uint8_t> bytes;  // Y, then U, then V

    Planes(uint32_t w, uint32_t h, size_t pad, uint32_t seed)
        : width(w), height(h), y_stride(w + pad), c_stride(w / 2 + pad) {
        bytes.resize(y_stride * h + 2 * c_stride * (h / 2));
        std::mt19937 random(seed);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
    }
    size_t u_offset() const { return y_stride * height; }
    size_t v_offset() const { return u_offset() + c_stride * (height / 2); }
    video::I420Picture picture() const {
        return {bytes.data(), bytes.data() + u_offset(), bytes.data() + v_offset(), y_stride, c_stride, c_stride,
                width,        height};
    }
};

// The same picture through appsrc ! videoconvert ! appsink, as packed YUY2.
std::vector<uint8_t> videoconvert_yuy2(const Planes& in) {
    const std::string caps = "video/x-raw,format=I420,width=" + std::to_string(in.width) +
                             ",height=" + std::to_string(in.height) + ",framerate=30/1";
    auto parsed = gst::parse_pipeline("appsrc name=src caps=\"" + caps +
                                      "\" format=time ! videoconvert ! video/x-raw,format=YUY2 ! appsink name=sink");
    EXPECT_TRUE(parsed) << parsed.error().message();
    if (!parsed) return {};
    gst::Pipeline pipeline(parsed->release());
    auto src = gst::find_element(pipeline.get(), "src");
    auto sink = gst::find_element(pipeline.get(), "sink");
    EXPECT_TRUE(gst::play(pipeline.get(), "videoconvert reference"));

    GstBuffer* buffer = gst_buffer_new_memdup(in.bytes.data(), in.bytes.size());
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0, in.u_offset(), in.v_offset()};
    gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(in.y_stride), static_cast<gint>(in.c_stride),
                                          static_cast<gint>(in.c_stride)};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, in.width, in.height, 3,
                                   offsets, strides);
    GST_BUFFER_PTS(buffer) = 0;
    EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer), GST_FLOW_OK);
    gst::MiniRef<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    EXPECT_TRUE(sample);
    if (!sample) return {};
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_YUY2, in.width, in.height);
    const gst::PictureMap out(gst_sample_get_buffer(sample.get()), info);
    EXPECT_TRUE(out.ok());
    return out.packed();
}

std::vector<uint8_t> ours(const Planes& in, const EffectTables* tables, size_t out_pad = 0) {
    const size_t stride = size_t{in.width} * 2 + out_pad;
    std::vector<uint8_t> out(stride * in.height, 0xee);
    video::i420_to_yuy2(in.picture(), out.data(), stride, tables);
    // The padding stays as it was; the rows are compared packed.
    std::vector<uint8_t> packed;
    for (uint32_t r = 0; r < in.height; ++r) {
        for (size_t i = size_t{in.width} * 2; i < stride; ++i) EXPECT_EQ(out[r * stride + i], 0xee) << r;
        packed.insert(packed.end(), out.begin() + static_cast<std::ptrdiff_t>(r * stride),
                      out.begin() + static_cast<std::ptrdiff_t>(r * stride + size_t{in.width} * 2));
    }
    return packed;
}

TEST(PlanesToYuy2, SameBytesAsVideoconvertThenTheLook) {
    ASSERT_TRUE(gst::init());
    Effects look;
    look.look = Look::fade;
    look.brightness = 0.2f;
    look.temperature = 0.6f;
    const EffectTables tables = effects::build_tables(look);
    ASSERT_FALSE(tables.identity);
    const EffectTables identity;

    struct Size {
        uint32_t width, height;
        size_t pad;
    };
    // Widths below, at and past the vector width, with and without padding.
    for (const Size size : {Size{2, 2, 0}, Size{34, 2, 3}, Size{64, 32, 0}, Size{642, 362, 14},
                            Size{1920, 1080, 0}, Size{1920, 1080, 64}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " pad " +
                     std::to_string(size.pad));
        const Planes planes(size.width, size.height, size.pad, size.width * 31 + size.height);
        const auto reference = videoconvert_yuy2(planes);
        ASSERT_EQ(reference.size(), size_t{size.width} * size.height * 2);
        EXPECT_EQ(ours(planes, nullptr), reference);
        EXPECT_EQ(ours(planes, &identity, 6), reference);

        auto looked = reference;
        effects::apply_tables(tables, looked);
        EXPECT_EQ(ours(planes, &tables, 6), looked);
    }
}

}  // namespace
}  // namespace vantorel::testing
