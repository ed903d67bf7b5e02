/*
 * Draws the theme's clickable captions (accent button, pill option, link) and a busy spinner in
 * immediate mode. Each clickable one measures its caption, passes that size to press_cell for
 * layout and input, then paints over the returned rectangle and reports it to the probe. The size
 * functions are separate so that a caller can plan a row with the same figures the drawing uses.
 * No state is kept here between frames: selection comes in as an argument and clicks go out in the
 * Response.
 */
#include "apps/window/theme/actions.hpp"

#include "apps/window/theme/focus.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/style.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace vantorel::theme {
namespace {

// GetColorU32 multiplies in the style's global alpha, so these widgets fade along with the
// surrounding style.
ImU32 col(Rgb c) { return ImGui::GetColorU32(vec4(c)); }

// Passes the end pointer explicitly, since a string_view need not be zero-terminated. The wrap
// width of 0 turns wrapping off.
ImVec2 measure(Family family, float px, std::string_view text) {
    ImFont* f = require_font(family, px);
    return f->CalcTextSizeA(px, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

struct Pressed {
    ImRect rect;
    bool hovered = false;
    bool clicked = false;
    bool focused = false;
};

// A clickable cell at the cursor, in the focus chain; the id comes from the
// caption (fixed texts only).
Pressed press_cell(std::string_view caption, ImVec2 size) {
    // A link has no padding, so an empty caption would measure zero wide; the floor keeps the cell
    // at least one pixel each way.
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);
    Pressed p;
    // Two cells with the same caption in one id scope would share an id, so the caller must push a
    // scope of its own around repeats.
    const ImGuiID id = ImGui::GetID(caption.data(), caption.data() + caption.size());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    p.rect = ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size);
    // The space is already reserved by ItemSize, so scrolling a cell out of view does not move the
    // layout. The focus chain still learns about the clipped cell, and the result carries its
    // rectangle with no hover, click or focus.
    if (!ImGui::ItemAdd(p.rect, id)) {
        focus_out_of_view(id, p.rect, FocusKind::button);
        return p;
    }
    bool held = false;
    p.clicked = ImGui::ButtonBehavior(p.rect, id, &p.hovered, &held, 0);
    const FocusInput in = focus_item(id, p.rect, FocusKind::button);
    p.focused = in.focused;
    // Activation through the focus chain counts as a click. The disabled test comes last so that
    // it also cancels a click reported by ButtonBehavior.
    if (in.activate && item_enabled()) p.clicked = true;
    if (!item_enabled()) p.clicked = false;
    if (p.hovered && item_enabled()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return p;
}

void centred_text(const ImRect& r, Family family, float px, Rgb colour, std::string_view text) {
    const ImVec2 ts = measure(family, px, text);
    const ImVec2 at(r.GetCenter().x - ts.x * 0.5f, r.GetCenter().y - ts.y * 0.5f);
    ImGui::GetWindowDrawList()->AddText(require_font(family, px), px, at, col(colour), text.data(),
                                        text.data() + text.size());
}

}  // namespace

// Measured in the same face and size accent_button draws with; if they differ, the caption no
// longer fits its padding. That is 14 px on each side, so 60 px of text gives a button 88 wide.
ImVec2 accent_button_size(std::string_view caption) {
    const ImVec2 ts = measure(Family::semibold, 14.0f, caption);
    return ImVec2(ts.x + 28.0f, std::max(INTERACT_HEIGHT, ts.y + 16.0f));
}

ImVec2 button_size(std::string_view caption) {
    const ImVec2 ts = measure(Family::proportional, 14.0f, caption);
    return ImVec2(ts.x + 28.0f, std::max(INTERACT_HEIGHT, ts.y + 16.0f));
}

Response accent_button(std::string_view caption) {
    const Pressed p = press_cell(caption, accent_button_size(caption));
    ImGui::GetWindowDrawList()->AddRectFilled(p.rect.Min, p.rect.Max, col(ACCENT), 10.0f);
    centred_text(p.rect, Family::semibold, 14.0f, ON_ACCENT, caption);
    probe(Role::button, caption, p.rect, u32(ON_ACCENT), 14.0f);
    return {p.clicked, false, p.hovered, p.rect};
}

ImVec2 pill_option_size(std::string_view caption) {
    const ImVec2 ts = measure(Family::semibold, 14.0f, caption);
    return ImVec2(ts.x + 28.0f, INTERACT_HEIGHT);
}

// Does not change the selection itself: the caller acts on the click and passes the new `selected`
// on a later frame.
Response pill_option(std::string_view caption, bool selected) {
    const Pressed p = press_cell(caption, pill_option_size(caption));
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(p.rect.Min, p.rect.Max, col(selected ? ACCENT : WIDGET_IDLE), 10.0f);
    if (!selected) {
        // Inset by half a pixel so that the 1 px line falls on whole pixels inside the cell
        // instead of straddling its edge.
        d->AddRect(ImVec2(p.rect.Min.x + 0.5f, p.rect.Min.y + 0.5f), ImVec2(p.rect.Max.x - 0.5f, p.rect.Max.y - 0.5f),
                   col(OUTLINE_STRONG), 10.0f, 0, 1.0f);
    }
    centred_text(p.rect, Family::semibold, 14.0f, selected ? ON_ACCENT : TEXT, caption);
    probe(Role::radio, caption, p.rect, u32(selected ? ON_ACCENT : TEXT), 14.0f, selected);
    return {p.clicked, false, p.hovered, p.rect};
}

ImVec2 link_button_size(std::string_view caption, float px) { return measure(Family::proportional, px, caption); }

Response link_button(std::string_view caption, Rgb colour, float px) {
    const Pressed p = press_cell(caption, link_button_size(caption, px));
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddText(require_font(Family::proportional, px), px, p.rect.Min, col(colour), caption.data(),
               caption.data() + caption.size());
    // Keyboard focus underlines the link just as hovering does. The line sits 1 px above the
    // bottom edge, so it stays inside the cell.
    if (p.hovered || p.focused) {
        d->AddLine(ImVec2(p.rect.Min.x, p.rect.Max.y - 1.0f), ImVec2(p.rect.Max.x, p.rect.Max.y - 1.0f), col(colour),
                   1.0f);
    }
    probe(Role::button, caption, p.rect, u32(colour), px);
    return {p.clicked, false, p.hovered, p.rect};
}

void spinner(float px) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float side = std::max(px, 1.0f);
    ImGui::Dummy(ImVec2(side, side));
    const ImVec2 centre(pos.x + side * 0.5f, pos.y + side * 0.5f);
    // Leaves room for the 2 px stroke, half of which lies outside the radius: a side of 16 gives
    // 6.5, with the outer edge at 7.5 of 8. Tiny sizes stop at a radius of 1.
    const float radius = std::max(side * 0.5f - 1.5f, 1.0f);
    // The angle follows the clock at 6 radians a second, about one turn each 1.05 s, so no phase
    // has to be stored. At 2 s it is 12 - 6.28 = 5.72. The remainder is taken in double, before
    // the cast, so the motion stays smooth after a long run.
    const float start = static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 2.0 * M_PI));
    ImDrawList* d = ImGui::GetWindowDrawList();
    // Sweeps three quarters of a circle; the gap is what makes the turning visible.
    d->PathArcTo(centre, radius, start, start + static_cast<float>(M_PI) * 1.5f, 16);
    d->PathStroke(col(TEXT_SECONDARY), 0, 2.0f);
    probe(Role::badge, "busy", ImRect(pos, ImVec2(pos.x + side, pos.y + side)), u32(TEXT_SECONDARY), px);
}

}  // namespace vantorel::theme
