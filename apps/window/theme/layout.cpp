#include "apps/window/theme/layout.hpp"

#include <algorithm>

namespace vantorel::theme {

Row::Row(float height)
    : origin_(ImGui::GetCursorScreenPos()),
      width_(std::max(ImGui::GetContentRegionAvail().x, 1.0f)),
      height_(std::max(height, 1.0f)),
      left_x_(origin_.x),
      right_x_(origin_.x + width_) {}

Row::~Row() {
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
