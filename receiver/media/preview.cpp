#include "receiver/media/preview.hpp"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <array>
#include <vector>

namespace vantorel::video {
namespace {

constexpr auto kPreviewPeriod = std::chrono::nanoseconds(std::chrono::seconds(1)) / kPreviewRate;

// libyuv's constants for RGBA in memory (its "ABGR"): the V-first forms,
// which the conversion is then given V before U.
const libyuv::YuvConstants& rgba_constants(const PreviewColours& colours) {
    switch (colours.matrix) {
        case GST_VIDEO_COLOR_MATRIX_BT709:
            return colours.full_range ? libyuv::kYvuF709Constants : libyuv::kYvuH709Constants;
        case GST_VIDEO_COLOR_MATRIX_BT2020:
            return colours.full_range ? libyuv::kYvuV2020Constants : libyuv::kYvu2020Constants;
        default:
            return colours.full_range ? libyuv::kYvuJPEGConstants : libyuv::kYvuI601Constants;
    }
}

// One table over a plane of the small picture, in place. The look's kernel
// maps each byte by the table of its place in a YUY2 group; with the
// plane's table in every place it maps each byte of the plane by that one
// (with AVX-512 VBMI, 64 bytes a step). It leaves a last part shorter than
// a group, done here.
void apply_table(const std::array<uint8_t, 256>& table, std::vector<uint8_t>& plane) {
    EffectTables one;
    one.identity = false;
    one.y = table;
    one.u = table;
    one.v = table;
    effects::apply_tables(one, plane);
    for (size_t i = plane.size() & ~size_t{3}; i < plane.size(); ++i) plane[i] = table[plane[i]];
}

}  // namespace

uint64_t preview_height(uint32_t width, uint32_t height) {
    uint64_t h = uint64_t{height} * kPreviewWidth / std::max<uint64_t>(width, 1);
    if (h < 3) h = 2;
    return h & ~uint64_t{1};
}

PreviewColours preview_colours(const GstVideoInfo& info) {
    return {info.colorimetry.matrix, info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255};
}

VideoFrame make_preview(const I420Picture& picture, const EffectTables* tables, const PreviewColours& colours) {
    VideoFrame frame;
    if (picture.width < 2 || picture.height < 2) return frame;
    const int width = static_cast<int>(kPreviewWidth);
    const int height = static_cast<int>(preview_height(picture.width, picture.height));
    const int chroma_width = width / 2;
    const int chroma_height = height / 2;
    std::vector<uint8_t> y(size_t(width) * size_t(height));
    std::vector<uint8_t> u(size_t(chroma_width) * size_t(chroma_height));
    std::vector<uint8_t> v(u.size());
    // Bilinear: a fifth of the box filter's time (0.2 against 0.9 ms for
    // 1080p here), twenty times a second beside the decoder's threads; the
    // box filter's smoother picture is not worth that in a preview.
    libyuv::I420Scale(picture.y, static_cast<int>(picture.y_stride), picture.u, static_cast<int>(picture.u_stride),
                      picture.v, static_cast<int>(picture.v_stride), static_cast<int>(picture.width),
                      static_cast<int>(picture.height), y.data(), width, u.data(), chroma_width, v.data(),
                      chroma_width, width, height, libyuv::kFilterBilinear);
    if (tables != nullptr && !tables->identity) {
        apply_table(tables->y, y);
        apply_table(tables->u, u);
        apply_table(tables->v, v);
    }
    frame.data.resize(size_t(width) * size_t(height) * 4);
    libyuv::I420ToARGBMatrix(y.data(), width, v.data(), chroma_width, u.data(), chroma_width, frame.data.data(),
                             width * 4, &rgba_constants(colours), width, height);
    frame.width = static_cast<uint64_t>(width);
    frame.height = static_cast<uint64_t>(height);
    return frame;
}

VideoFrame make_preview(std::span<const uint8_t> yuy2, uint32_t width, uint32_t height, size_t stride,
                        const PreviewColours& colours) {
    if (width < 2 || height < 2 || stride < size_t{width} * 2 || yuy2.size() < stride * (height - 1) + width * 2) {
        return {};
    }
    const size_t chroma_width = width / 2;
    const size_t chroma_height = (height + 1) / 2;
    std::vector<uint8_t> planes(size_t{width} * height + chroma_width * chroma_height * 2);
    uint8_t* u = planes.data() + size_t{width} * height;
    uint8_t* v = u + chroma_width * chroma_height;
    libyuv::YUY2ToI420(yuy2.data(), static_cast<int>(stride), planes.data(), static_cast<int>(width), u,
                       static_cast<int>(chroma_width), v, static_cast<int>(chroma_width), static_cast<int>(width),
                       static_cast<int>(height));
    const I420Picture picture{planes.data(), u, v, width, chroma_width, chroma_width, width, height};
    return make_preview(picture, nullptr, colours);
}

bool PreviewPace::due(bool paused, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (paused) {
        next_.reset();
        return false;
    }
    if (next_ && now < *next_) return false;
    const bool behind = !next_ || now > *next_ + kPreviewPeriod;
    next_ = (behind ? now : *next_) + kPreviewPeriod;
    return true;
}

}  // namespace vantorel::video
