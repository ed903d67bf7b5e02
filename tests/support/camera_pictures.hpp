// Pictures for the camera library's tests: numbered NV12 frames as a writer
// would send them, an independent nearest-neighbour scaler that follows the
// camera's sampling rule, and the placeholder as the camera should draw it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantorel::testing {

using Picture = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kFrameWidth = 1920;
inline constexpr std::uint32_t kFrameHeight = 1080;

// Frame n, packed NV12 of kFrameWidth × kFrameHeight. Luma (x, y) is
// 5x + 3y + 17n, except four 48×48 blocks at the top left that hold the
// bytes of n, lowest first; chroma pair i of row j is U = 7i + 11j + 29n,
// V = 13i + 11j + 29n + 128 (all modulo 256).
Picture numbered_frame(std::uint32_t n);
// The same into a picture that already has the frame's size.
void draw_numbered_frame(Picture& frame, std::uint32_t n);

// The number in the blocks of a frame scaled to width × height.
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

// Tells whether a sample of width × height is the placeholder or numbered
// frame n scaled by the rule above. Row by row, from the pattern's rows
// scaled once per size, so it keeps up with samples at the frame rate.
class Judge {
public:
    Seen judge(const Picture& sample, std::uint32_t width, std::uint32_t height);

private:
    struct Rows {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::array<Picture, 256> luma;    // luma rows by their offset 3y + 17n
        std::array<Picture, 256> chroma;  // chroma rows by their offset 11j + 29n
        Picture placeholder;
    };
    void prepare(std::uint32_t width, std::uint32_t height);
    bool is_frame(const Picture& sample, std::uint32_t n) const;

    std::optional<Rows> rows_;
};

}  // namespace vantorel::testing
