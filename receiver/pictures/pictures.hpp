// Still pictures outside the window: JPEG encoding of snapshots (libjpeg),
// reading capture files for thumbnails (TurboJPEG with DCT scaling, libpng's
// simplified API) and an area-average reduction. Files from the captures
// folder are untrusted: every size is checked before anything is allocated.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vantorel::pictures {

// Straight-alpha RGBA rows without gaps.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// The largest picture a decoder accepts (each side, and in pixels): far
// above any camera's, far below what would exhaust memory.
inline constexpr uint32_t kMaxSide = 32768;
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 28;
// The largest picture file read whole for a thumbnail.
inline constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;
// The most pixels of a picture that is decoded whole before it is reduced:
// a PNG, and a progressive JPEG (whose decoder keeps every coefficient of
// the full-size picture whatever the scaling). Larger ones are refused from
// their header, before anything is allocated for them.
inline constexpr uint64_t kMaxWholeDecodePixels = 40'000'000;
// How many picture decodes for thumbnails run at once; more wait their turn.
inline constexpr int kMaxDecodesAtOnce = 2;

// A baseline JFIF 1.02 JPEG of packed RGB (3 bytes a pixel): 4:4:4, the
// standard tables scaled for `quality`, no EXIF or ICC. Sides 1..65535.
Result<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> rgb, uint32_t width, uint32_t height,
                                         int quality = 92);

// Decodes a JPEG, reduced by the decoder's own DCT scaling to the smallest
// size that still covers `at_least` on both sides (0: full size). Any
// warning counts as a failure, and so does a progressive JPEG above
// kMaxWholeDecodePixels or one with an excessive number of scans.
std::optional<Image> decode_jpeg(std::span<const uint8_t> bytes, uint32_t at_least_width = 0,
                                 uint32_t at_least_height = 0);
// Decodes a PNG into RGBA (alpha 255 where the file has none); one above
// kMaxWholeDecodePixels fails.
std::optional<Image> decode_png(std::span<const uint8_t> bytes);

// The size that fits (width, height) into box x box keeping its shape,
// enlarging small pictures too; each side rounded, at least 1.
std::pair<uint32_t, uint32_t> fit_box(uint32_t width, uint32_t height, uint32_t box);

// Resamples to the new size: each target pixel is the average of the source
// area it covers (weighted by coverage and by alpha), so reducing never
// skips pixels. Enlarging repeats pixels.
Image resize_area(const Image& source, uint32_t width, uint32_t height);

// The thumbnail of a picture file (jpg, jpeg or png by extension, any case):
// fitted into box x box. None when it cannot be read or decoded. At most
// kMaxDecodesAtOnce of these decode at a time.
std::optional<Image> picture_thumbnail(const std::filesystem::path& path, uint32_t box = 320);

// Reads a whole file of at most max_bytes; fails above that without reading.
Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace vantorel::pictures
