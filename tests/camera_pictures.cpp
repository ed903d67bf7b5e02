/*
 * Builds reference pictures in packed NV12 and recognises a camera sample by comparing it with
 * them byte for byte. A numbered frame carries its number in blocks large enough to survive
 * scaling; the judge reads it back, rebuilds that frame at the sample's size and compares the
 * whole. The placeholder is tried first, and the last reference of each kind is kept between
 * calls.
 */
#include "camera_pictures.hpp"

#include <cmath>

namespace vantorel::testing {
namespace {

constexpr std::uint32_t kBlock = 48;

}  // namespace

Picture numbered_frame(std::uint32_t n, std::uint32_t width, std::uint32_t height) {
    const std::size_t w = width, h = height;
    Picture frame(w * h + (w * h) / 2);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t value = static_cast<std::uint8_t>(x * 5 + y * 3 + n * 17);
            // Each block holds one byte of n: for n = 0x0102, columns 0 to 47 hold 2, columns 48
            // to 95 hold 1, and the other two blocks 0.
            if (y < kBlock && x < 4 * kBlock) value = static_cast<std::uint8_t>(n >> (8 * (x / kBlock)));
            frame[y * w + x] = value;
        }
    }
    std::uint8_t* chroma = frame.data() + w * h;
    for (std::size_t j = 0; j < h / 2; ++j) {
        for (std::size_t i = 0; i < w / 2; ++i) {
            chroma[j * w + 2 * i] = static_cast<std::uint8_t>(i * 7 + j * 11 + n * 29);
            chroma[j * w + 2 * i + 1] = static_cast<std::uint8_t>(i * 13 + j * 3 + n * 41 + 128);
        }
    }
    return frame;
}

std::uint32_t frame_number(const Picture& picture, std::uint32_t width, std::uint32_t height) {
    std::uint32_t n = 0;
    // Reads from the middle of each block, away from its edges, where scaling could pick a
    // neighbour. At 640 × 360 the row is 24 · 360 / 1080 = 8, and block 1 is read at column 72 ·
    // 640 / 1920 = 24.
    const std::size_t y = std::size_t{kBlock / 2} * height / kFrameHeight;
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::size_t x = std::size_t{k * kBlock + kBlock / 2} * width / kFrameWidth;
        n |= std::uint32_t{picture[y * width + x]} << (8 * k);
    }
    return n;
}

Picture nearest_neighbour(const Picture& source, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                          std::uint32_t dh) {
    const std::size_t sW = sw, sH = sh, dW = dw, dH = dh;
    Picture out(dW * dH + (dH / 2) * dW);
    for (std::size_t y = 0; y < dH; ++y) {
        for (std::size_t x = 0; x < dW; ++x) out[y * dW + x] = source[(y * sH / dH) * sW + x * sW / dW];
    }
    for (std::size_t j = 0; j < dH / 2; ++j) {
        const std::size_t sj = j * (sH / 2) / (dH / 2);
        for (std::size_t i = 0; i < dW / 2; ++i) {
            // Scales whole pairs, so U and V come from the same source pair.
            const std::size_t si = i * (sW / 2) / (dW / 2);
            out[dW * dH + j * dW + 2 * i] = source[sW * sH + sj * sW + 2 * si];
            out[dW * dH + j * dW + 2 * i + 1] = source[sW * sH + sj * sW + 2 * si + 1];
        }
    }
    return out;
}

Picture placeholder(std::uint32_t width, std::uint32_t height) {
    const std::size_t w = width, h = height;
    Picture out(w * h * 3 / 2);
    const float cx = static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(height) / 2.0f;
    const float outer = static_cast<float>(height) / 7.0f;
    const float inner = outer * 0.62f;
    // As the camera computes it: squares summed and rooted in single precision.
    auto distance = [&](float x, float y) { return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)); };
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const float d = distance(static_cast<float>(x), static_cast<float>(y));
            // At 640 × 360 the radii are about 51.4 and 31.9, so a pixel 40 away from the centre
            // is ring. Both edges count as inside.
            out[y * w + x] = d <= inner ? 54 : (d <= outer ? 182 : 40);
        }
    }
    for (std::size_t j = 0; j < h / 2; ++j) {
        for (std::size_t i = 0; i < w / 2; ++i) {
            // One test per 2 × 2 block, at its lower right pixel: pair (0, 0) is judged at (1, 1).
            const float d = distance(static_cast<float>(2 * i + 1), static_cast<float>(2 * j + 1));
            const bool ring = inner < d && d <= outer;
            out[w * h + j * w + 2 * i] = ring ? 0x20 : 0x81;
            out[w * h + j * w + 2 * i + 1] = ring ? 0xA6 : 0x80;
        }
    }
    return out;
}

Seen Judge::judge(const Picture& sample, std::uint32_t width, std::uint32_t height) {
    Seen seen;
    if (!placeholder_ || placeholder_->width != width || placeholder_->height != height) {
        placeholder_ = Cached{0, width, height, placeholder(width, height)};
    }
    if (sample == placeholder_->picture) {
        seen.placeholder = true;
        return seen;
    }
    const std::uint32_t n = frame_number(sample, width, height);
    if (!frame_ || frame_->n != n || frame_->width != width || frame_->height != height) {
        frame_ = Cached{n, width, height,
                        nearest_neighbour(numbered_frame(n), kFrameWidth, kFrameHeight, width, height)};
    }
    // A damaged sample may yield any number, but then it differs from that number's frame and
    // `frame` stays empty.
    if (sample == frame_->picture) seen.frame = n;
    return seen;
}

}  // namespace vantorel::testing
