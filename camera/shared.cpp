/*
 * Copies an NV12 picture into a buffer whose rows may be longer than the picture is wide, scaling
 * by nearest neighbour when the sizes differ. copy_nv12 first computes how far the copy will reach
 * in both buffers and calls fatal when one is too short; copy_rows and scale check nothing
 * themselves. A change to the offsets in either must therefore be matched in source_bytes_read or
 * destination_bytes_written.
 */
#include "camera/shared.hpp"

#include "platform/com/object.hpp"

#include <algorithm>
#include <cstring>

namespace vantorel::wincam::shared {
namespace {

// Column tables live on the stack up to this width; wider pictures compute
// each column as they go.
constexpr std::uint64_t kTableWidth = 4096;

// Source rows are packed at sw bytes while destination rows start pitch bytes apart, so each is
// copied alone and the padding stays untouched.
void copy_rows(const std::uint8_t* src, std::uint64_t sw, std::uint64_t sh, std::uint8_t* dst, std::uint64_t pitch) {
    for (std::uint64_t y = 0; y < sh; ++y) std::memcpy(dst + y * pitch, src + y * sw, sw);
    const std::uint8_t* chroma = src + sw * sh;
    std::uint8_t* out = dst + sh * pitch;
    for (std::uint64_t j = 0; j < sh / 2; ++j) std::memcpy(out + j * pitch, chroma + j * sw, sw);
}

void scale(const std::uint8_t* src, std::uint64_t sw, std::uint64_t sh, std::uint8_t* dst, std::uint64_t dw,
           std::uint64_t dh, std::uint64_t pitch) {
    const bool tabled = dw <= kTableWidth;
    std::uint32_t column[kTableWidth];
    if (tabled) {
        // Multiplying before dividing keeps the result below sw: from 1920 to 1280 columns, x = 0,
        // 1, 2, 3 picks 0, 1, 3, 4.
        for (std::uint64_t x = 0; x < dw; ++x) column[x] = static_cast<std::uint32_t>(x * sw / dw);
    }
    for (std::uint64_t y = 0; y < dh; ++y) {
        const std::uint8_t* from = src + (y * sh / dh) * sw;
        std::uint8_t* to = dst + y * pitch;
        if (tabled) {
            for (std::uint64_t x = 0; x < dw; ++x) to[x] = from[column[x]];
        } else {
            for (std::uint64_t x = 0; x < dw; ++x) to[x] = from[x * sw / dw];
        }
    }
    // Chroma pairs are picked on the half-resolution grid, so U and V always
    // come from the same pair.
    const std::uint64_t pairs = dw / 2;
    const std::uint64_t rows = dh / 2;
    if (pairs == 0) return;
    const std::uint64_t source_pairs = sw / 2;
    const std::uint64_t source_rows = sh / 2;
    if (tabled) {
        // The luma columns are done with, so the table is reused for the byte offsets of pairs.
        // Doubling after the division keeps them even, on a U byte: from 1920 to 1280, pair 2
        // reads offset 6.
        for (std::uint64_t i = 0; i < pairs; ++i) column[i] = static_cast<std::uint32_t>(2 * (i * source_pairs / pairs));
    }
    for (std::uint64_t j = 0; j < rows; ++j) {
        const std::uint8_t* from = src + sw * sh + (j * source_rows / rows) * sw;
        std::uint8_t* to = dst + dh * pitch + j * pitch;
        for (std::uint64_t i = 0; i < pairs; ++i) {
            const std::uint64_t at = tabled ? column[i] : 2 * (i * source_pairs / pairs);
            to[2 * i] = from[at];
            to[2 * i + 1] = from[at + 1];
        }
    }
}

}  // namespace

// Mirrors the index arithmetic of scale, whose offsets never fall as x and y grow, so the last
// samples bound the rest. From 1920 × 1080 to 640 × 360 the answer is 3,106,556 of the picture's
// 3,110,400 bytes.
std::uint64_t source_bytes_read(std::uint64_t sw, std::uint64_t sh, std::uint64_t dw, std::uint64_t dh) noexcept {
    if (dw == 0 || dh == 0) return 0;
    if (sw == dw && sh == dh) return sw * sh + (sh / 2) * sw;
    // The last luma byte read, plus one.
    std::uint64_t end = ((dh - 1) * sh / dh) * sw + (dw - 1) * sw / dw + 1;
    // A source one pixel wide has no whole pair, yet scale reads two bytes for one: 1 × 2 scaled
    // to 2 × 2 gives 4, more than the 3 bytes such a picture has.
    if (dw >= 2 && dh >= 2) {
        const std::uint64_t last_row = (dh / 2 - 1) * (sh / 2) / (dh / 2);
        const std::uint64_t last_pair = (dw / 2 - 1) * (sw / 2) / (dw / 2);
        end = std::max(end, sw * sh + last_row * sw + 2 * last_pair + 2);
    }
    return end;
}

// The last row counts only dw bytes, so a buffer may end without its padding: 1280 × 720 at pitch
// 1536 needs 1,658,624 bytes, not 1,658,880.
std::uint64_t destination_bytes_written(std::uint64_t dw, std::uint64_t dh, std::uint64_t pitch) noexcept {
    if (dw == 0 || dh == 0) return 0;
    std::uint64_t end = (dh - 1) * pitch + dw;
    if (dh >= 2) end = dh * pitch + (dh / 2 - 1) * pitch + dw;
    return end;
}

void copy_nv12(const std::uint8_t* src, std::uint64_t src_len, std::uint64_t sw, std::uint64_t sh, std::uint8_t* dst,
               std::uint64_t dst_len, std::uint64_t dw, std::uint64_t dh, std::uint64_t pitch) noexcept {
    if (dw == 0 || dh == 0) return;
    // A pitch below dw would make each row overwrite the start of the next.
    if (pitch < dw || dst_len < destination_bytes_written(dw, dh, pitch) || !dst) {
        com::detail::fatal("copy_nv12: destination too small for the picture");
    }
    if (src_len < source_bytes_read(sw, sh, dw, dh) || !src) {
        com::detail::fatal("copy_nv12: source too small for the picture");
    }
    if (sw == dw && sh == dh) {
        copy_rows(src, sw, sh, dst, pitch);
    } else {
        scale(src, sw, sh, dst, dw, dh, pitch);
    }
}

}  // namespace vantorel::wincam::shared
