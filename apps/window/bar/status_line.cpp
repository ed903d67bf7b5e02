/*
 * Draws the bottom bar's single line: connection facts, then a heat warning, then the virtual
 * camera chip pushed to the right end. status_parts and camera_chip supply the words and colours,
 * and the code here only places them. status_line sets the item spacing that virtual_camera_chip
 * then reads for its own measurement.
 */
#include "apps/window/bar/bar.hpp"
#include "apps/window/bar/connection_model.hpp"
#include "apps/window/kit/guards.hpp"
#include "apps/window/theme/probe.hpp"
#include "apps/window/theme/widgets.hpp"

#include <algorithm>

namespace vantorel::main {

void virtual_camera_chip(const EngineStatus& status) {
    const CameraChip chip = camera_chip(status);
    // Right to left: the text at the right end, the dot to its left.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float text_width = theme::StyledText{chip.text}.measure().x;
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    // With the right end at 800, text 200 wide and spacing 18, the chip starts at 572. The 10 is
    // the dot's cell. When the facts already reach further, the chip starts at the cursor instead
    // of covering them.
    const float start = right - text_width - spacing - 10.0f;
    ImGui::SetCursorScreenPos(ImVec2(std::max(start, ImGui::GetCursorScreenPos().x), ImGui::GetCursorScreenPos().y));
    ImGui::BeginGroup();
    const float y = ImGui::GetCursorScreenPos().y;
    const float line = ImGui::GetTextLineHeight();
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImVec2 dot_at = ImGui::GetCursorScreenPos();
    // The dummy reserves the dot's cell, because drawing through the draw list takes no layout
    // space.
    ImGui::Dummy(ImVec2(10.0f, line));
    d->AddCircleFilled(ImVec2(dot_at.x + 5.0f, y + line / 2), 4.0f, theme::u32(chip.dot));
    theme::probe(theme::Role::badge, "camera dot", ImRect(dot_at, ImVec2(dot_at.x + 10.0f, dot_at.y + line)),
                 theme::u32(chip.dot));
    ImGui::SameLine();
    theme::label(theme::StyledText{chip.text});
    ImGui::EndGroup();
}

void status_line(const EngineStatus& status) {
    ui::StyleVar spacing(ImGuiStyleVar_ItemSpacing, ImVec2(18.0f, ImGui::GetStyle().ItemSpacing.y));
    const float y = ImGui::GetCursorScreenPos().y;
    const StatusParts parts = status_parts(status);
    bool any = false;
    if (!parts.facts.empty()) {
        theme::label(theme::StyledText{parts.facts}.color(theme::TEXT_SECONDARY));
        any = true;
    }
    if (parts.heat) {
        if (any) ImGui::SameLine();
        theme::label(theme::StyledText{*parts.heat}.color(parts.heat_colour));
        any = true;
    }
    // SameLine is called only after something was drawn; on an empty line it would refer to an
    // earlier item.
    if (any) ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y));
    virtual_camera_chip(status);
}

}  // namespace vantorel::main
