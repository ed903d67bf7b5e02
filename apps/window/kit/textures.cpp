/*
 * Decides whether a picture's size and bytes suit a texture.
 */
#include "apps/window/kit/textures.hpp"

namespace vantorel {

bool fits_texture(uint32_t width, uint32_t height, size_t bytes, uint32_t max_side) {
    if (width == 0 || height == 0 || width > max_side || height > max_side) return false;
    // Widened to 64 bits first: 65536 x 65536 would wrap to 0 in 32.
    return static_cast<uint64_t>(width) * height * 4 <= bytes;
}

}  // namespace vantorel
