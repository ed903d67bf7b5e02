/*
 * Works out where pop-ups and row items go before they are drawn. A pop-up is measured from its
 * last drawn content, then placed beside its anchor, flipped or clamped at the display's edges. A
 * Row keeps two x positions that move towards each other as items are placed.
 */
#include "apps/window/theme/layout.hpp"

#include <algorithm>

namespace vantorel::theme {

ImVec2 popup_position(const ImRect& anchor, ImVec2 size, Side preferred, float gap) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float below = anchor.Max.y + gap;
    const float above = anchor.Min.y - gap - size.y;
    const bool fits_below = below + size.y <= display.y;
    const bool fits_above = above >= 0.0f;
    float y = 0.0f;
    if (preferred == Side::below ? fits_below : fits_above) {
        y = preferred == Side::below ? below : above;
    } else if (preferred == Side::below ? fits_above : fits_below) {
        y = preferred == Side::below ? above : below;
    } else {
        // The inner max keeps the clamp's bounds in order: a 700 px pop-up on a 600 px display
        // would give -100, and goes to 0 instead.
        y = std::clamp(preferred == Side::below ? below : above, 0.0f, std::max(0.0f, display.y - size.y));
    }
    const float x = std::clamp(anchor.Max.x - size.x, 0.0f, std::max(0.0f, display.x - size.x));
    return ImVec2(x, y);
}

ImVec2 popup_size_ahead(const char* popup_id) {
    // The name the toolkit gives a pop-up's window.
    char name[24];
    ImFormatString(name, IM_ARRAYSIZE(name), "##Popup_%08x", ImGui::GetID(popup_id));
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (window == nullptr || !window->WasActive) return ImVec2(0.0f, 0.0f);
    return ImGui::CalcWindowNextAutoFitSize(window);
}

Row::Row(float height)
    : origin_(ImGui::GetCursorScreenPos()),
      width_(std::max(ImGui::GetContentRegionAvail().x, 1.0f)),
      height_(std::max(height, 1.0f)),
      left_x_(origin_.x),
      right_x_(origin_.x + width_) {}

Row::~Row() {
    // Placing items moved the cursor, so it returns to the corner before Dummy reserves the whole
    // band.
    ImGui::SetCursorScreenPos(origin_);
    ImGui::Dummy(ImVec2(width_, height_));
}

ImVec2 Row::left(ImVec2 size) {
    const ImVec2 at(left_x_, origin_.y + (height_ - size.y) * 0.5f);
    left_x_ += size.x + ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorScreenPos(at);
    return at;
}

ImVec2 Row::right(ImVec2 size) {
    right_x_ -= size.x;
    const ImVec2 at(right_x_, origin_.y + (height_ - size.y) * 0.5f);
    right_x_ -= ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorScreenPos(at);
    return at;
}

}  // namespace vantorel::theme
