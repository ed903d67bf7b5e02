// Decoded I420 pictures turned into the YUY2 frames every output takes, in
// one pass that also applies the look.
#pragma once

#include "receiver/media/effects.hpp"

#include <cstddef>
#include <cstdint>

namespace vantorel::video {

// An I420 picture in memory: a full-size luma plane and two chroma planes
// of half the width and height, each with its own row stride.
struct I420Picture {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    size_t y_stride = 0;
    size_t u_stride = 0;
    size_t v_stride = 0;
    uint32_t width = 0;   // even
    uint32_t height = 0;  // even
};

// Writes the picture as width x height YUY2 rows `out_stride` bytes apart.
// Each chroma sample serves both rows it covers, which is what GStreamer's
// videoconvert gives for I420 to YUY2 (byte for byte). Non-identity tables
// are applied to each pair of rows as soon as it is written, while it is
// still in the cache.
void i420_to_yuy2(const I420Picture& in, uint8_t* out, size_t out_stride, const EffectTables* tables);

}  // namespace vantorel::video
