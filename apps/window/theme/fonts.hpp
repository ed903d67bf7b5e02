// The window's fonts: Inter Regular and SemiBold (proportional and
// "semibold" families) and DejaVu Sans Mono, embedded in the program, with
// DejaVu Sans merged into each for the glyphs Inter lacks. Dear ImGui bakes
// one font per size, so every (family, size) the screens use is baked once
// at start.
#pragma once

#include "core/result.hpp"

#include <imgui.h>

#include <span>

namespace vantorel::theme {

enum class Family { proportional, semibold, monospace };

// Adds every bake to the context's atlas and builds it; the proportional
// 14 px bake becomes the default font.
Status load_fonts(ImGuiIO& io);

// The bake of (family, px), or nullptr when that size was never baked.
ImFont* font(Family family, float px);

// The sizes baked for a family, smallest first.
std::span<const float> baked_sizes(Family family);

// Semibold 11.5 px with 0.6 px of extra space after every glyph: section
// headers.
ImFont* section_header_font();

// What widgets call: the bake of (family, px); for a size that was never
// baked it reports the miss to the handler (tests fail on it) and falls back
// to the nearest baked size of the family, so a release build still draws.
ImFont* require_font(Family family, float px);
using MissingFontHandler = void (*)(Family family, float px);
void set_missing_font_handler(MissingFontHandler handler);

// The named text styles of the toolkit's own widgets.
enum class TextStyle { small, body, button, heading, monospace };
struct FontSpec {
    Family family;
    float px;
};
FontSpec text_style(TextStyle style);

}  // namespace vantorel::theme
