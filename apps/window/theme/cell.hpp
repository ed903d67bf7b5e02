// An interactive cell for screens that paint their own controls (tiles,
// pills on the preview): laid out at the cursor, hit-tested and registered
// in the keyboard focus chain like the theme's own widgets.
#pragma once

#include "apps/window/theme/focus.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace vantorel::theme {

struct Cell {
    ImGuiID id = 0;
    ImRect rect;
    bool hovered = false;
    bool held = false;
    bool pressed = false;
    FocusInput focus;
    // A primary click, or Space/Enter on the focused cell; never while the
    // cell is disabled.
    bool activated() const { return pressed || focus.activate; }
};

// Sizes below one pixel are raised to one (a zero-size item asserts). The
// pointer shows the pointing hand while the enabled cell is hovered.
Cell cell(ImGuiID id, ImVec2 size, FocusKind kind, ImGuiButtonFlags flags = 0);

}  // namespace vantorel::theme
