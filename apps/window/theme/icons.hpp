// Line icons drawn with the draw list's primitives on a 24 x 24 grid scaled
// to the target square, so they stay sharp at any size and take any colour.
#pragma once

#include <imgui.h>

#include <vector>

namespace vantorel::theme {

enum class IconKind { Gear, ChevronDown, Mirror, Light, Camera, Play, Mic, MicOff, Plus, ChevronRight };

// Paints the icon into the square at `min` with side `size`.
void draw_icon(ImDrawList* draw, ImVec2 min, float size, IconKind kind, ImU32 colour);

// The shapes draw_icon paints, in pixels, in drawing order.
struct IconShape {
    enum class Type { line, polyline, closed, filled, circle, rounded_rect };
    Type type;
    std::vector<ImVec2> points;  // line/paths; circle: centre; rect: min, max
    float stroke = 0.0f;         // 0: fill only
    float radius = 0.0f;         // circle radius, rectangle corner radius
    bool fill = false;           // closed paths that are also filled
};
std::vector<IconShape> icon_shapes(ImVec2 min, float size, IconKind kind);

}  // namespace vantorel::theme
