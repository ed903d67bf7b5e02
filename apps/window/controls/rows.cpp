/*
 * Draws label-and-control rows for the phone's camera settings and turns a pick into a Configure
 * message for the session. No choice is stored here: the face, the marked entry and the switch
 * follow the State passed in, so a control shows a new value only once a later State carries it.
 * Each message sets just the fields being changed. The senders dereference engine.session, so a
 * session must exist.
 */
#include "apps/window/controls/rows.hpp"

#include "apps/window/controls/model.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace vantorel::controls {

void labeled_row(std::string_view label, const std::function<void(theme::Row&)>& control) {
    theme::Row row(theme::INTERACT_HEIGHT);
    const theme::StyledText text{std::string(label), theme::Family::proportional, 14.0f, theme::TEXT};
    row.left(text.measure());
    theme::label(text);
    // An empty function gives a row with only its label.
    if (control) control(row);
}


void resolution_combo(theme::Row& row, const State& state, const Camera& camera, const Engine& engine) {
    const float width = ImGui::CalcItemWidth();
    row.right(ImVec2(width, ImGui::GetFrameHeight()));
    ImGui::SetNextItemWidth(width);
    const std::string face = resolution_label(state.width, state.height);
    // Recorded before the list opens, so the record belongs to the panel
    // and not to the list's pop-up window.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    theme::probe(theme::Role::button, "Resolution: " + face,
                 ImRect(at, ImVec2(at.x + width, at.y + ImGui::GetFrameHeight())), theme::u32(theme::TEXT), 14.0f);
    // EndCombo may only follow a combo that opened, hence the early return.
    if (!theme::begin_combo("##phone-resolution", face, camera.formats.size())) return;
    resolution_list(camera, state, engine);
    ImGui::EndCombo();
}

void resolution_list(const Camera& camera, const State& state, const Engine& engine) {
    for (size_t i = 0; i < camera.formats.size(); ++i) {
        const Format& f = camera.formats[i];
        const bool selected = f.width == state.width && f.height == state.height;
        const std::string label = resolution_label(f.width, f.height);
        // The index keeps entries apart when two formats share a label.
        ImGui::PushID(static_cast<int>(i));
        const bool clicked = theme::list_entry(label, selected);
        ImGui::PopID();
        // Picking the current size again sends nothing.
        if (clicked && !selected) {
            Configure c;
            c.width = f.width;
            c.height = f.height;
            c.fps = nearest_fps(f, state.fps);
            engine::send_configure(*engine.session, std::move(c));
        }
    }
}

void stabilization_toggle(theme::Row& row, const State& state, const Engine& engine) {
    row.right(ImVec2(44.0f, 40.0f));
    if (theme::toggle_switch(state.stabilization, "Stabilization").changed) {
        Configure c;
        c.stabilization = !state.stabilization;
        engine::send_configure(*engine.session, std::move(c));
    }
}

}  // namespace vantorel::controls
