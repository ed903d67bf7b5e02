/*
 * Draws one pop-up menu row in two layers: a Selectable supplies the click, the highlight and the
 * hover, and the text is then painted over it with its own inset. The id should therefore begin
 * with "##", or the Selectable would show it as a label too.
 */
#include "apps/window/strip/draw.hpp"

#include "apps/window/kit/guards.hpp"
#include "apps/window/theme/widgets.hpp"

namespace vantorel::strip::draw {

bool menu_entry(const char* id, std::string_view text, theme::Rgb colour, bool enabled,
                std::optional<std::string_view> hover) {
    ui::Disabled off(!enabled);
    // The row's highlight reaches almost to the menu's border; its text
    // keeps a margin from it as the theme's other rows do.
    constexpr float kInset = 10.0f;
    const ImVec2 ts = text_size(theme::Family::proportional, 14.0f, text);
    bool clicked = false;
    {
        ui::StyleColor c(ImGuiCol_Text, theme::vec4(colour));
        clicked = ImGui::Selectable(id, false, 0, ImVec2(std::max(188.0f, ts.x + 2.0f * kInset), 0.0f));
    }
    const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImVec2 at(r.Min.x + kInset, r.GetCenter().y - ts.y * 0.5f);
    // GetColorU32 applies the style's current alpha, so the text drawn by hand fades with a
    // disabled row. The button record below takes the unfaded colour.
    const ImU32 shown = ImGui::GetColorU32(theme::vec4(colour));
    text_at(ImGui::GetWindowDrawList(), theme::Family::proportional, 14.0f, at, shown, text);
    if (hover) theme::hover_tooltip(ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled), *hover);
    record(theme::Role::button, text, r, enabled, theme::u32(colour), 14.0f);
    record(theme::Role::text, text, ImRect(at, ImVec2(at.x + ts.x, at.y + ts.y)), enabled, shown, 14.0f);
    return clicked && enabled;
}

}  // namespace vantorel::strip::draw
