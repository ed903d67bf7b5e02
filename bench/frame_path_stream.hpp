// The frame-path benchmark's stream: a loop of H.264 access units whose
// pictures carry their own number as a barcode, so a frame can be known by
// its content wherever it ends up, whatever pipeline carried it there.
#pragma once

#include "core/result.hpp"
#include "tools/fake_phone/media_source.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::bench {

// A frame's number as 16 black or white blocks along the top of the
// picture (most significant bit on the left), and its complement in a
// second row of blocks below, so a misread number is refused instead of
// being taken for another frame. Blocks are 64x64 in a 1920x1080 picture
// and scale with the picture.
namespace barcode {

inline constexpr int kBits = 16;
inline constexpr uint32_t kReferenceWidth = 1920;
inline constexpr uint32_t kReferenceHeight = 1080;
inline constexpr uint32_t kBlock = 64;

// A view of a luma plane: `step` is 1 for a planar format (I420, NV12) and
// 2 for YUY2, whose luma is every other byte.
struct Luma {
    uint8_t* data = nullptr;
    size_t stride = 0;
    size_t step = 1;
    uint32_t width = 0;
    uint32_t height = 0;
};

void draw(const Luma& luma, uint16_t number);
// The number, or nothing when the picture holds no readable barcode.
std::optional<uint16_t> read(const Luma& luma);

}  // namespace barcode

struct LoopOptions {
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t fps = 30;
    size_t frames = 120;              // frames in the loop
    std::string pattern = "snow";     // videotestsrc pattern around the barcode
    uint32_t bitrate_kbps = 8000;
    uint32_t keyframe_interval = 30;  // a multiple of it keeps the loop in whole intervals
};

// Encodes the loop: raw I420 test-pattern frames with their number drawn in,
// through x264enc (zerolatency, ultrafast, no B-frames) into byte-stream
// access units. The first unit is a keyframe, so the loop can be sent again
// and again.
Result<std::vector<fake_phone::AccessUnit>> encode_barcode_loop(const LoopOptions& options);

}  // namespace vantorel::bench
