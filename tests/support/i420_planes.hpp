// I420 pictures for the conversion and decoder tests.
#pragma once

#include "receiver/media/convert.hpp"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vantorel::testing {

// Random planes whose rows carry `pad` bytes of noise past the picture, as
// a decoder's pool may align them; the planes follow one another.
struct I420Planes {
    uint32_t width, height;
    size_t y_stride, c_stride;
    std::vector<uint8_t> bytes;  // Y, then U, then V

    I420Planes(uint32_t w, uint32_t h, size_t pad, uint32_t seed)
        : width(w), height(h), y_stride(w + pad), c_stride(w / 2 + pad) {
        bytes.resize(y_stride * h + 2 * c_stride * (h / 2));
        std::mt19937 random(seed);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
    }
    size_t u_offset() const { return y_stride * height; }
    size_t v_offset() const { return u_offset() + c_stride * (height / 2); }
    // Sample (x, y) of plane 0 (Y), 1 (U) or 2 (V).
    uint8_t& at(int plane, uint32_t x, uint32_t y) {
        const size_t start = plane == 0 ? 0 : plane == 1 ? u_offset() : v_offset();
        return bytes[start + y * (plane == 0 ? y_stride : c_stride) + x];
    }
    video::I420Picture picture() const {
        return {bytes.data(), bytes.data() + u_offset(), bytes.data() + v_offset(), y_stride, c_stride, c_stride,
                width,        height};
    }
};

}  // namespace vantorel::testing
