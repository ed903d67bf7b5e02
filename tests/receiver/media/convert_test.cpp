// I420 to YUY2 with the look in one pass, against GStreamer's own
// videoconvert followed by the look pass, which the decoder used before.
#include "receiver/media/convert.hpp"
#include "receiver/media/gst.hpp"
#include "tests/support/i420_planes.hpp"
#include "tests/support/one_frame.hpp"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vantorel::testing {
namespace {

// The same picture through GStreamer's videoconvert, its planes laid out as
// GStreamer lays out I420 of that size.
std::vector<uint8_t> videoconvert_yuy2(const I420Planes& in) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, in.width, in.height);
    std::vector<uint8_t> laid_out(GST_VIDEO_INFO_SIZE(&info));
    const auto add_plane = [&](int plane, size_t from, size_t stride, uint32_t width, uint32_t rows) {
        for (uint32_t r = 0; r < rows; ++r) {
            std::copy_n(in.bytes.data() + from + r * stride, width,
                        laid_out.data() + GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) +
                            r * static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, plane)));
        }
    };
    add_plane(0, 0, in.y_stride, in.width, in.height);
    add_plane(1, in.u_offset(), in.c_stride, in.width / 2, in.height / 2);
    add_plane(2, in.v_offset(), in.c_stride, in.width / 2, in.height / 2);
    return run_frame(raw_caps("I420", in.width, in.height), laid_out, "videoconvert ! video/x-raw,format=YUY2");
}

std::vector<uint8_t> ours(const I420Planes& in, const EffectTables* tables, size_t out_pad = 0) {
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
        const I420Planes planes(size.width, size.height, size.pad, size.width * 31 + size.height);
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
