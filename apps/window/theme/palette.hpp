// The palette every screen uses by name. Colours are opaque 8-bit sRGB.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace vantorel::theme {

struct Rgb {
    uint8_t r, g, b;
    friend constexpr bool operator==(Rgb, Rgb) = default;
};

// The colour with an alpha (straight, as Dear ImGui blends).
constexpr ImU32 u32(Rgb c, uint8_t alpha = 255) { return IM_COL32(c.r, c.g, c.b, alpha); }
// The colour with all four (premultiplied) channels multiplied by k, which
// in the toolkit's straight alpha is the alpha times k, rounded.
constexpr ImU32 scaled(Rgb c, float k) {
    const float a = (k < 0.0f ? 0.0f : k > 1.0f ? 1.0f : k) * 255.0f + 0.5f;
    return u32(c, static_cast<uint8_t>(a));
}
inline ImVec4 vec4(Rgb c, float alpha = 1.0f) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, alpha}; }

inline constexpr Rgb TEXT{245, 245, 247};
inline constexpr Rgb TEXT_SECONDARY{161, 161, 168};
inline constexpr Rgb TEXT_MUTED{138, 138, 144};
inline constexpr Rgb TEXT_SOFT{211, 211, 215};
inline constexpr Rgb ACCENT{255, 200, 0};
inline constexpr Rgb ON_ACCENT{20, 17, 0};
inline constexpr Rgb ACCENT_TINT{43, 38, 19};
inline constexpr Rgb GOOD{34, 197, 94};
inline constexpr Rgb WARN{245, 158, 11};
inline constexpr Rgb BAD{239, 68, 68};
inline constexpr Rgb OUTLINE{35, 35, 39};
inline constexpr Rgb OUTLINE_STRONG{44, 44, 48};
inline constexpr Rgb SURFACE_PANEL{14, 14, 16};
inline constexpr Rgb SURFACE_BAR{18, 18, 20};
inline constexpr Rgb SURFACE_WINDOW{20, 20, 22};
inline constexpr Rgb CHIP_IDLE{24, 24, 26};
inline constexpr Rgb WIDGET_IDLE{28, 27, 32};
inline constexpr Rgb WIDGET_HOVER{38, 37, 43};
inline constexpr Rgb TRACK{59, 59, 59};

}  // namespace vantorel::theme
