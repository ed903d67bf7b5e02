#include "apps/window/controls/camera_button.hpp"

#include "apps/window/kit/guards.hpp"
#include "apps/window/theme/cell.hpp"
#include "apps/window/theme/probe.hpp"

#include <algorithm>

namespace vantorel::controls {

theme::Response camera_button(bool enabled, std::string_view text) {
    ui::Disabled off(!enabled);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const theme::Cell c = theme::cell(ImGui::GetID("##camera-button"), ImVec2(width, 44.0f), theme::FocusKind::button);
    // The fill is a raw colour, which the disabled block does not dim: its
    // half strength is applied here, once. The text dims with the block.
    const theme::Rgb fill = c.hovered && enabled ? theme::Rgb{255, 208, 38} : theme::ACCENT;
    const float k = enabled ? 1.0f : 0.5f;
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(c.rect.Min, c.rect.Max, theme::scaled(fill, k), 10.0f);
    ImFont* f = theme::require_font(theme::Family::semibold, 15.0f);
    const ImVec2 ts = f->CalcTextSizeA(15.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    const ImVec2 m = c.rect.GetCenter();
    d->AddText(f, 15.0f, ImVec2(m.x - ts.x / 2, m.y - ts.y / 2), ImGui::GetColorU32(theme::vec4(theme::ON_ACCENT)),
               text.data(), text.data() + text.size());
    theme::probe(theme::Role::button, text, c.rect, theme::scaled(fill, k), 15.0f);
    return {c.activated() && enabled, false, c.hovered, c.rect};
}

}  // namespace vantorel::controls
