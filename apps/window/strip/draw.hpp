// Drawing pieces the strip's sections share: interactive cells that may be
// inert, outlines drawn inside the edge, and probe records with their own
// enabled state (the strip fades some items itself instead of disabling
// them through the toolkit).
#pragma once

#include "apps/window/theme/cell.hpp"
#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/fonts.hpp"
#include "apps/window/theme/palette.hpp"
#include "apps/window/theme/probe.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace vantorel::strip::draw {

// GLFW's key code for F10: Dear ImGui 1.86 names no function keys, and the
// window's back-end fills io.KeysDown by GLFW key code.
inline constexpr int kKeyF10 = 299;

struct Hit {
    ImGuiID id = 0;
    ImRect rect;
    bool hovered = false;
    bool clicked = false;        // primary click or keyboard activation
    bool context_menu = false;   // secondary click, or Shift+F10 with focus
};

// A cell of `size` at the cursor. Enabled: it senses clicks and takes
// keyboard focus; inert: it only senses the pointer over it.
inline Hit hit(ImGuiID id, ImVec2 size, bool enabled, theme::FocusKind kind = theme::FocusKind::button) {
    Hit h;
    h.id = id;
    if (enabled) {
        const theme::Cell c = theme::cell(id, size, kind, ImGuiButtonFlags_MouseButtonLeft);
        h.rect = c.rect;
        h.hovered = c.hovered;
        h.clicked = c.activated();
        if (h.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) h.context_menu = true;
        if (c.focus.focused && ImGui::GetIO().KeyShift && ImGui::IsKeyPressed(kKeyF10, false)) h.context_menu = true;
        return h;
    }
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    h.rect = ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(h.rect, id)) return h;
    h.hovered = ImGui::IsMouseHoveringRect(h.rect.Min, h.rect.Max) &&
                ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    return h;
}

// A colour with its alpha multiplied by k (the premultiplied "all four
// channels times k").
inline ImU32 faded(theme::Rgb c, float k) {
    const float a = std::clamp(std::round(255.0f * k), 0.0f, 255.0f);
    return theme::u32(c, static_cast<uint8_t>(a));
}

inline void inner_outline(ImDrawList* d, const ImRect& r, ImU32 c, float rounding) {
    d->AddRect(ImVec2(r.Min.x + 0.5f, r.Min.y + 0.5f), ImVec2(r.Max.x - 0.5f, r.Max.y - 0.5f), c, rounding, 0, 1.0f);
}

inline ImVec2 text_size(theme::Family family, float px, std::string_view t, float wrap = 0.0f) {
    ImFont* f = theme::require_font(family, px);
    return f->CalcTextSizeA(px, FLT_MAX, wrap, t.data(), t.data() + t.size());
}

inline void text_at(ImDrawList* d, theme::Family family, float px, ImVec2 at, ImU32 colour, std::string_view t,
                    float wrap = 0.0f) {
    ImFont* f = theme::require_font(family, px);
    d->AddText(f, px, at, colour, t.data(), t.data() + t.size(), wrap);
}

// A probe record with the strip's own enabled state.
inline void record(theme::Role role, std::string_view label, const ImRect& rect, bool enabled, ImU32 colour = 0,
                   float px = 0.0f, bool checked = false) {
    if (theme::ProbeSink* s = theme::probe_sink()) {
        theme::add_probe_item(
            *s, {std::string(label), role, rect, enabled && theme::item_enabled(), checked, std::nullopt, colour, px, {}, 0});
    }
}

// A row of the strip's pop-up menus: a selectable as wide as the menu, its
// text drawn by the strip; true when clicked while enabled. `hover`, when
// given, is the row's tooltip (shown also while it is disabled).
bool menu_entry(const char* id, std::string_view text, theme::Rgb colour, bool enabled,
                std::optional<std::string_view> hover = std::nullopt);

}  // namespace vantorel::strip::draw
