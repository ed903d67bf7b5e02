// Rows on a band with vertically centred items, filled from both ends: Dear
// ImGui 1.86 has no right-to-left layout, so widgets report their size first
// and the row hands back where to draw them.
#pragma once

#include "apps/window/theme/style.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace vantorel::theme {

enum class Side { below, above };

// Where a pop-up of `size` goes beside `anchor` (its right edge on the
// anchor's, `gap` px away): on the preferred side when it fits in the
// display, else on the other, else moved up or down until it fits (over
// the anchor); sideways always inside the display.
ImVec2 popup_position(const ImRect& anchor, ImVec2 size, Side preferred, float gap);

// The size the pop-up `popup_id` (an ImGui::BeginPopup id in the current
// window) takes this frame: its content as last drawn, within the size
// limits already set for the next window. Zero in the frame it opens, which
// the toolkit hides while it measures the content.
ImVec2 popup_size_ahead(const char* popup_id);

class Row {
public:
    // A band of `height` px across the available width, starting at the
    // cursor. The destructor moves the cursor below the band.
    explicit Row(float height = INTERACT_HEIGHT);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    // Puts the cursor where an item of `size` goes, after the previous left
    // item (or before the previous right one), centred vertically; returns
    // that top-left corner.
    ImVec2 left(ImVec2 size);
    ImVec2 right(ImVec2 size);

    float width() const { return width_; }
    float height() const { return height_; }

private:
    ImVec2 origin_;
    float width_;
    float height_;
    float left_x_;
    float right_x_;
};

}  // namespace vantorel::theme
