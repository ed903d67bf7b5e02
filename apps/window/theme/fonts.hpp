// The window's fonts: Inter Regular and SemiBold (proportional and
// "semibold" families) and DejaVu Sans Mono, embedded in the program, with
// DejaVu Sans merged into each for the glyphs Inter lacks. Dear ImGui bakes
// one font per size, so every (family, size) the screens use is baked once
// at start.
#pragma once

#include "core/result.hpp"

#include <imgui.h>

namespace vantorel::theme {

enum class Family { proportional, semibold, monospace };

// Adds every bake to the context's atlas and builds it; the proportional
// 14 px bake becomes the default font.
Status load_fonts(ImGuiIO& io);

// The bake of (family, px), or nullptr when that size was never baked.
ImFont* font(Family family, float px);

}  // namespace vantorel::theme
