// The picture the camera shows while no fresh frame is there.
#include "camera/feed.hpp"

#include <cmath>

namespace vantorel::wincam {
namespace {

// fill_grey in camera/feed.cpp repeats the values of kField, kGreyU and kGreyV as literals; change
// them together.
constexpr std::uint8_t kField = 40;   // dark grey
constexpr std::uint8_t kDisc = 54;    // slightly lighter
constexpr std::uint8_t kRing = 182;   // amber
constexpr std::uint8_t kRingU = 0x20;
constexpr std::uint8_t kRingV = 0xA6;
constexpr std::uint8_t kGreyU = 0x81;
constexpr std::uint8_t kGreyV = 0x80;

}  // namespace

std::vector<std::uint8_t> draw_placeholder(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t w = width, h = height;
    // With an odd width the last byte of each chroma row belongs to no pair and keeps this zero: 5
    // × 4 gives 30 bytes, with two chroma rows of 5 that each hold two pairs.
    std::vector<std::uint8_t> bytes(w * h * 3 / 2, 0);
    const float cx = static_cast<float>(width) * 0.5f;
    const float cy = static_cast<float>(height) * 0.5f;
    // Both radii follow the height alone: at 1080 rows the ring runs from about 95.7 to 154.3
    // pixels from the centre.
    const float outer = static_cast<float>(height) / 7.0f;
    const float inner = 0.62f * outer;

    for (std::uint64_t y = 0; y < h; ++y) {
        std::uint8_t* row = bytes.data() + y * w;
        const float dy = static_cast<float>(y) - cy;
        for (std::uint64_t x = 0; x < w; ++x) {
            const float dx = static_cast<float>(x) - cx;
            const float d = std::sqrt(dx * dx + dy * dy);
            row[x] = d <= inner ? kDisc : d <= outer ? kRing : kField;
        }
    }
    std::uint8_t* chroma = bytes.data() + w * h;
    for (std::uint64_t i = 0; i < h / 2; ++i) {
        std::uint8_t* row = chroma + i * w;
        // A chroma pair covers two luma rows and two columns, so it is measured at the middle of
        // its block, 2i + 1 and 2k + 1.
        const float dy = static_cast<float>(2 * i + 1) - cy;
        for (std::uint64_t k = 0; k < w / 2; ++k) {
            const float dx = static_cast<float>(2 * k + 1) - cx;
            const float d = std::sqrt(dx * dx + dy * dy);
            const bool ring = d > inner && d <= outer;
            row[2 * k] = ring ? kRingU : kGreyU;
            row[2 * k + 1] = ring ? kRingV : kGreyV;
        }
    }
    return bytes;
}

}  // namespace vantorel::wincam
