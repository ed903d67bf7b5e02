// Pictures for the camera library's tests: numbered NV12 frames as a writer
// would send them, an independent nearest-neighbour scaler that follows the
// camera's sampling rule, and the placeholder as the camera should draw it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vantorel::testing {

using Picture = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kFrameWidth = 1920;
inline constexpr std::uint32_t kFrameHeight = 1080;

// Frame n, packed NV12: four 48×48 luma blocks at the top left hold the bytes
// of n (lowest first); every other byte varies with its column, row and n.
Picture numbered_frame(std::uint32_t n, std::uint32_t width = kFrameWidth, std::uint32_t height = kFrameHeight);

// The number in the blocks of a frame scaled from kFrameWidth × kFrameHeight
// to width × height.
std::uint32_t frame_number(const Picture& picture, std::uint32_t width, std::uint32_t height);

// Packed NV12 scaled from sw × sh to dw × dh: luma (x, y) from column
// ⌊x·sw/dw⌋ of row ⌊y·sh/dh⌋; chroma pair i of row j from pair
// ⌊i·(sw/2)/(dw/2)⌋ of chroma row ⌊j·(sh/2)/(dh/2)⌋. Equal sizes copy.
Picture nearest_neighbour(const Picture& source, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                          std::uint32_t dh);

// The placeholder: grey field (Y 40, U 0x81, V 0x80), amber ring (Y 182, U
// 0x20, V 0xA6) of outer radius h/7 around a disc (Y 54) of 0.62 of that,
// centred; distances in single precision.
Picture placeholder(std::uint32_t width, std::uint32_t height);

// What a sample shows.
struct Seen {
    bool placeholder = false;
    std::optional<std::uint32_t> frame;  // a whole numbered frame, scaled right
};

// Compares a sample of width × height with the placeholder and with the
// numbered frame its blocks name. Keeps the last references it built.
class Judge {
public:
    Seen judge(const Picture& sample, std::uint32_t width, std::uint32_t height);

private:
    struct Cached {
        std::uint32_t n, width, height;
        Picture picture;
    };
    std::optional<Cached> frame_;
    std::optional<Cached> placeholder_;
};

}  // namespace vantorel::testing
