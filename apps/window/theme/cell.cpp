/*
 * Lays out one clickable area at the cursor and merges pointer and keyboard input into a single
 * result, which the caller uses to paint and react.
 */
#include "apps/window/theme/cell.hpp"

#include "apps/window/theme/probe.hpp"

#include <algorithm>

namespace vantorel::theme {

Cell cell(ImGuiID id, ImVec2 size, FocusKind kind, ImGuiButtonFlags flags) {
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);
    Cell c;
    c.id = id;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    c.rect = ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(c.rect, id)) {
        focus_out_of_view(id, c.rect, kind);
        return c;
    }
    c.pressed = ImGui::ButtonBehavior(c.rect, id, &c.hovered, &c.held, flags);
    // Must follow ButtonBehavior, because focus_item asks whether this item was just activated.
    c.focus = focus_item(id, c.rect, kind);
    if (!item_enabled()) {
        c.focus.activate = false;
        c.pressed = false;
    }
    if (c.hovered && item_enabled()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return c;
}

}  // namespace vantorel::theme
