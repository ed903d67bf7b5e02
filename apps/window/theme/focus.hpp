// The theme's keyboard focus chain. Dear ImGui 1.86's own Tab reaches only
// text fields (and turns sliders into text fields), and Enter does not press
// buttons, so focus is kept here: every focusable widget registers in draw
// order each frame; Tab and Shift+Tab, taken out of ImGui's input before
// NewFrame, move along that chain at the end of the frame.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

namespace vantorel::theme {

enum class FocusKind { button, toggle, slider, radio, text_field };

// What the keyboard did this frame to a registered widget.
struct FocusInput {
    bool focused = false;
    bool activate = false;   // Space, or Enter on a button: counts as a click
    bool step_down = false;  // Left or Down arrow (sliders)
    bool step_up = false;    // Right or Up arrow (sliders)
};

// Before ImGui::NewFrame: takes this frame's Tab press out of io.
void focus_begin_frame(ImGuiIO& io);
// Between focus_begin_frame and focus_end_frame: Tab or Shift+Tab was
// pressed this frame.
bool focus_tab_pressed();
// After the frame's widgets (before Render): moves the focus for Tab.
void focus_end_frame();

// Widgets call this once per frame, in draw order, after their item exists.
FocusInput focus_item(ImGuiID id, const ImRect& rect, FocusKind kind);

// For a widget out of view (the toolkit's ItemAdd refused it): in a window
// that scrolls it keeps its place in the chain, so Tab reaches it and
// scrolls it into view; keys act on it once it is in view again.
void focus_out_of_view(ImGuiID id, const ImRect& rect, FocusKind kind);

void text_field_before(ImGuiID id);
// Registers the field for Tab and records it for the probe as `label`
// without its "##".
void text_field_after(ImGuiID id, const char* label);

// A focusable ImGui::InputText: draw() must draw exactly one text field
// labelled `label` and return its result; Tab landing on it puts the text
// cursor in it.
template <class Draw>
auto text_field(const char* label, Draw&& draw) {
    const ImGuiID id = ImGui::GetID(label);
    text_field_before(id);
    auto result = draw();
    text_field_after(id, label);
    return result;
}

// Escape closes the top-most open pop-up, menu or drop-down (the toolkit
// does this only with its own keyboard navigation, which this chain
// replaces); a modal is left to close itself. Call once per frame before
// the pop-ups are drawn; true when Escape closed one.
bool escape_closes_top_popup();

// The focused widget's rectangle, for the focus ring the shell draws; none
// when nothing has keyboard focus.
std::optional<ImRect> focused_rect();
// Drops the keyboard focus (a mouse click does the same).
void focus_clear();

}  // namespace vantorel::theme
