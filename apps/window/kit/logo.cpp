#include "apps/window/kit/logo.hpp"

#include <algorithm>
#include <cmath>

namespace vantorel::logo {
namespace {

struct Colour {
    float r, g, b;
};
constexpr Colour kBackground{20, 20, 22};
constexpr Colour kAccent{255, 200, 0};

// How much of a pixel lies inside an edge at signed distance d (negative
// inside), over one pixel's width: smooth edges at any size.
float coverage(float d, float pixel) { return std::clamp(0.5f - d / pixel, 0.0f, 1.0f); }

Colour mix(Colour a, Colour b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

}  // namespace

std::vector<uint8_t> rgba(uint32_t side) {
    std::vector<uint8_t> out(static_cast<size_t>(side) * side * 4);
    const float s = static_cast<float>(side);
    const float pixel = 1.0f;
    // In units of the side: a lens ring around the centre and a small
    // viewfinder dot at the top right.
    const float ring_radius = 0.30f * s, ring_half_width = 0.075f * s;
    const float pupil_radius = 0.11f * s;
    const float dot_x = 0.78f * s, dot_y = 0.22f * s, dot_radius = 0.055f * s;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            const float r = std::hypot(px - s / 2, py - s / 2);
            float amber = coverage(std::abs(r - ring_radius) - ring_half_width, pixel);
            amber = std::max(amber, coverage(r - pupil_radius, pixel));
            amber = std::max(amber, coverage(std::hypot(px - dot_x, py - dot_y) - dot_radius, pixel));
            const Colour c = mix(kBackground, kAccent, amber);
            uint8_t* p = &out[(static_cast<size_t>(y) * side + x) * 4];
            p[0] = static_cast<uint8_t>(std::lround(c.r));
            p[1] = static_cast<uint8_t>(std::lround(c.g));
            p[2] = static_cast<uint8_t>(std::lround(c.b));
            p[3] = 255;
        }
    }
    return out;
}

}  // namespace vantorel::logo
