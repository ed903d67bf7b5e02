// The side panel: the tabs, the selected tab's page in a scroll area, and
// the virtual-camera button under it.
#include "apps/window/controls/camera_button.hpp"
#include "apps/window/controls/model.hpp"
#include "apps/window/controls/pages.hpp"
#include "apps/window/controls/panel.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/state/screen_state.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/widgets.hpp"

#include <algorithm>

namespace vantorel::controls {
namespace {

// Moves the cursor on top of the item spacing ImGui has already added after the last item, so the
// visible gap is px plus that spacing.
void space(float px) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px); }

}  // namespace

void controls_panel(ScreenState& app, const EngineStatus& status) {
    static const std::string kTabs[] = {"Video", "Picture", "Effects"};
    // The index has to follow the order of kTabs, and the mapping back from a pick below has to
    // agree with both: a new tab means changing all three.
    const size_t selected = app.controls_tab == ControlsTab::Video     ? 0
                            : app.controls_tab == ControlsTab::Picture ? 1
                                                                       : 2;
    if (auto picked = theme::segmented_control("tabs", kTabs, selected, theme::SURFACE_PANEL, false)) {
        app.controls_tab = *picked == 0 ? ControlsTab::Video : *picked == 1 ? ControlsTab::Picture : ControlsTab::Effects;
    }
    space(6.0f);

    // The page scrolls within what is left above the button (12 px gap and
    // 44 px button); it is as tall as its content was last frame.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // One item spacing follows the page child and one the button child, hence the two. With 600 px
    // left and a spacing of 8, the page gets at most 600 - 56 - 16 = 528 px. The floor of 1 also
    // keeps the upper bound of the clamp below from dropping under its lower bound.
    const float most = std::max(avail.y - 56.0f - ImGui::GetStyle().ItemSpacing.y * 2, 1.0f);
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID height_key = ImGui::GetID("##page-height");
    const float last = memory->GetFloat(height_key, most);
    {
        ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ui::StyleColor none(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
        ui::Child page("##page", ImVec2(std::max(avail.x, 1.0f), std::clamp(last, 1.0f, most)), false, 0);
        if (page) {
            tab_page(app, status);
            // The cursor position in a child includes its scroll offset, so the measured height
            // stays the same while the page is scrolled. The spacing after the last item is taken
            // off, or the page would end in an empty strip.
            memory->SetFloat(height_key, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
        }
    }
    space(12.0f);

    const CameraFace face = camera_face(status.camera);
    bool clicked = false;
    {
        ui::StyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ui::StyleColor none(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
        ui::Child button("##camera", ImVec2(std::max(avail.x, 1.0f), 44.0f), false,
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        if (button) {
            const theme::Response r = camera_button(face.enabled, face.text);
            clicked = r.clicked;
            if (face.hover) theme::hover_tooltip(r.hovered && ImGui::IsWindowHovered(), *face.hover);
        }
    }
    // The click is carried out of the child block and acted on once the style and child guards
    // have closed. While the camera is starting the face has the action none, so nothing is sent.
    if (clicked && face.action != CameraAction::none) {
        engine::set_camera(app.engine, face.action == CameraAction::start);
    }
}

}  // namespace vantorel::controls
