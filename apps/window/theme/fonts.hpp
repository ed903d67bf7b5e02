// The window's fonts: Inter Regular and SemiBold (proportional and
// "semibold" families) and DejaVu Sans Mono, embedded in the program, with
// DejaVu Sans merged into each for the glyphs Inter lacks. Dear ImGui bakes
// one font per size, so every (family, size) the screens use is baked once
// at start.
#pragma once

#include "core/result.hpp"

#include <imgui.h>

#include <cstddef>
#include <span>
#include <string_view>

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

// Text whose digits each sit centred in a cell as wide as the font's widest
// digit, so a number that changes while the user watches (a timer, a
// latency) keeps its width and nothing beside it moves. The size keeps room
// for at least `min_digits` cells in every run of digits, for a number that
// may grow by a digit.
ImVec2 tabular_size(ImFont* font, float px, std::string_view text, size_t min_digits = 0);
void draw_tabular(ImDrawList* draw, ImFont* font, float px, ImVec2 at, ImU32 colour, std::string_view text);

// The named text styles of the toolkit's own widgets.
enum class TextStyle { small, body, button, heading, monospace };
struct FontSpec {
    Family family;
    float px;
};
FontSpec text_style(TextStyle style);

}  // namespace vantorel::theme
