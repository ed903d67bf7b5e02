/*
 * Draws numbered NV12 test pictures and recognises them again byte for byte after scaling. The
 * pattern is linear modulo 256, so a row depends only on its column and a one-byte offset; 256
 * luma rows and 256 chroma rows therefore cover every frame number, and drawing or checking is a
 * matter of picking rows by offset. Drawing uses full-size rows shared by the whole process, while
 * a Judge keeps its own set for one sample size. Judging reads the number out of the blocks first
 * and then tests the whole sample against the frame of that number.
 */
#include "tests/support/camera_pictures.hpp"

#include <cmath>
#include <cstring>

namespace vantorel::testing {
namespace {

constexpr std::uint32_t kBlock = 48;
constexpr std::uint32_t kBlocks = 4;

// Luma row with offset k at width w: byte x is k + 5·⌊x·1920/w⌋.
Picture luma_row(std::uint32_t k, std::uint32_t w) {
    Picture row(w);
    for (std::size_t x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(k + 5 * (x * kFrameWidth / w));
    return row;
}

// Chroma row with offset c at width w: pair i is (c + 7·si, c + 13·si + 128)
// with si = ⌊i·960/(w/2)⌋.
Picture chroma_row(std::uint32_t c, std::uint32_t w) {
    Picture row(w);
    for (std::size_t i = 0; i < w / 2; ++i) {
        const std::size_t si = i * (kFrameWidth / 2) / (w / 2);
        row[2 * i] = static_cast<std::uint8_t>(c + 7 * si);
        row[2 * i + 1] = static_cast<std::uint8_t>(c + 13 * si + 128);
    }
    return row;
}

// The caller keeps source_x below kBlocks * kBlock = 192, since a larger one would shift a 32-bit
// value by 32 bits or more. Column 100 lies in block 2 and gives n >> 16.
std::uint8_t block_byte(std::uint32_t n, std::size_t source_x) {
    return static_cast<std::uint8_t>(n >> (8 * (source_x / kBlock)));
}

struct SourceRows {
    std::array<Picture, 256> luma, chroma;
    SourceRows() {
        for (std::uint32_t k = 0; k < 256; ++k) {
            luma[k] = luma_row(k, kFrameWidth);
            chroma[k] = chroma_row(k, kFrameWidth);
        }
    }
};

// Built on the first call; a function-local static is initialised once even when threads arrive
// together, and the rows are only read afterwards.
const SourceRows& source_rows() {
    static const SourceRows rows;
    return rows;
}

}  // namespace

void draw_numbered_frame(Picture& frame, std::uint32_t n) {
    const SourceRows& rows = source_rows();
    const std::size_t w = kFrameWidth, h = kFrameHeight;
    frame.resize(w * h + w * h / 2);
    for (std::size_t y = 0; y < h; ++y) {
        // For y = 100 and n = 1 the offset is 317 & 255 = 61. Unsigned wrap-around of 17 * n does
        // no harm, because 256 divides the range.
        std::memcpy(frame.data() + y * w, rows.luma[(3 * y + 17 * n) & 255].data(), w);
        if (y < kBlock) {
            // Must follow the row copy, as it overwrites the first 192 bytes of that row.
            for (std::uint32_t b = 0; b < kBlocks; ++b) std::memset(frame.data() + y * w + b * kBlock, block_byte(n, b * kBlock), kBlock);
        }
    }
    for (std::size_t j = 0; j < h / 2; ++j) {
        std::memcpy(frame.data() + w * h + j * w, rows.chroma[(11 * j + 29 * n) & 255].data(), w);
    }
}

Picture numbered_frame(std::uint32_t n) {
    Picture frame;
    draw_numbered_frame(frame, n);
    return frame;
}

// Reads one pixel per block, the scaled position of its centre, so rounding down still lands
// inside the block. At 640x360 block 2 is read at x = 120 / 3 = 40, y = 8. The picture must hold
// at least width * height bytes.
std::uint32_t frame_number(const Picture& picture, std::uint32_t width, std::uint32_t height) {
    std::uint32_t n = 0;
    const std::size_t y = std::size_t{kBlock / 2} * height / kFrameHeight;
    for (std::uint32_t k = 0; k < kBlocks; ++k) {
        const std::size_t x = std::size_t{k * kBlock + kBlock / 2} * width / kFrameWidth;
        n |= std::uint32_t{picture[y * width + x]} << (8 * k);
    }
    return n;
}

Picture nearest_neighbour(const Picture& source, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                          std::uint32_t dh) {
    // Widened so that the products below are not computed in 32 bits.
    const std::size_t sW = sw, sH = sh, dW = dw, dH = dh;
    Picture out(dW * dH + (dH / 2) * dW);
    for (std::size_t y = 0; y < dH; ++y) {
        for (std::size_t x = 0; x < dW; ++x) out[y * dW + x] = source[(y * sH / dH) * sW + x * sW / dW];
    }
    for (std::size_t j = 0; j < dH / 2; ++j) {
        const std::size_t sj = j * (sH / 2) / (dH / 2);
        for (std::size_t i = 0; i < dW / 2; ++i) {
            // Whole pairs are picked, so U and V stay together: from 1920 to 1280 wide, pair 2
            // comes from pair 3.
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
            out[y * w + x] = d <= inner ? 54 : (d <= outer ? 182 : 40);
        }
    }
    for (std::size_t j = 0; j < h / 2; ++j) {
        for (std::size_t i = 0; i < w / 2; ++i) {
            // One chroma pair serves a 2x2 luma block and is measured at that block's lower right
            // pixel. The disc has the field's chroma and differs from it in luma alone.
            const float d = distance(static_cast<float>(2 * i + 1), static_cast<float>(2 * j + 1));
            const bool ring = inner < d && d <= outer;
            out[w * h + j * w + 2 * i] = ring ? 0x20 : 0x81;
            out[w * h + j * w + 2 * i + 1] = ring ? 0xA6 : 0x80;
        }
    }
    return out;
}

// Must run before is_frame, which reads rows_ unchecked. A repeated size returns at once; a new
// one discards the old rows.
void Judge::prepare(std::uint32_t width, std::uint32_t height) {
    if (rows_ && rows_->width == width && rows_->height == height) return;
    rows_.emplace();
    rows_->width = width;
    rows_->height = height;
    for (std::uint32_t k = 0; k < 256; ++k) {
        rows_->luma[k] = luma_row(k, width);
        rows_->chroma[k] = chroma_row(k, width);
    }
    rows_->placeholder = placeholder(width, height);
}

// Frames 256 apart, such as 1 and 257, have the same pattern and differ only in their blocks, so
// the blocks are compared with the full number.
bool Judge::is_frame(const Picture& sample, std::uint32_t n) const {
    const std::size_t w = rows_->width, h = rows_->height;
    if (sample.size() != w * h + (h / 2) * w) return false;
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t sy = y * kFrameHeight / h;
        const std::uint8_t* row = sample.data() + y * w;
        const std::uint8_t* expected = rows_->luma[(3 * sy + 17 * n) & 255].data();
        std::size_t from = 0;
        if (sy < kBlock) {
            // The block columns carry the number.
            for (; from < w && from * kFrameWidth / w < kBlocks * kBlock; ++from) {
                if (row[from] != block_byte(n, from * kFrameWidth / w)) return false;
            }
        }
        if (std::memcmp(row + from, expected + from, w - from) != 0) return false;
    }
    for (std::size_t j = 0; j < h / 2; ++j) {
        const std::size_t sj = j * (kFrameHeight / 2) / (h / 2);
        if (std::memcmp(sample.data() + w * h + j * w, rows_->chroma[(11 * sj + 29 * n) & 255].data(), w) != 0) {
            return false;
        }
    }
    return true;
}

Seen Judge::judge(const Picture& sample, std::uint32_t width, std::uint32_t height) {
    prepare(width, height);
    Seen seen;
    if (sample == rows_->placeholder) {
        seen.placeholder = true;
        return seen;
    }
    // Keeps frame_number inside the sample; is_frame then demands the exact size. A result with
    // neither field set means the sample is neither picture.
    if (sample.size() < std::size_t{width} * height) return seen;
    const std::uint32_t n = frame_number(sample, width, height);
    if (is_frame(sample, n)) seen.frame = n;
    return seen;
}

}  // namespace vantorel::testing
