/*
 * Turns the palette into the toolkit's style once at start-up, and lends text fields a darker
 * background for the lifetime of a scope object. Colours set here are the base that widgets push
 * over and pop back to, so a change shows wherever nothing is pushed.
 */
#include "apps/window/theme/style.hpp"

#include "apps/window/theme/palette.hpp"

namespace vantorel::theme {

void apply(ImGuiStyle& style) {
    // Starting from a fresh style makes the result independent of what the caller's object held
    // before.
    style = ImGuiStyle();
    // Fills the colour slots that are not assigned below, so it has to run before them.
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;

    c[ImGuiCol_Text] = vec4(TEXT);
    c[ImGuiCol_WindowBg] = vec4(SURFACE_WINDOW);
    c[ImGuiCol_PopupBg] = vec4(SURFACE_WINDOW);
    c[ImGuiCol_Border] = vec4(OUTLINE_STRONG);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_Separator] = vec4(OUTLINE);
    c[ImGuiCol_TitleBg] = vec4(SURFACE_WINDOW);
    c[ImGuiCol_TitleBgActive] = vec4(SURFACE_WINDOW);
    c[ImGuiCol_TitleBgCollapsed] = vec4(SURFACE_WINDOW);

    c[ImGuiCol_FrameBg] = vec4(WIDGET_IDLE);
    c[ImGuiCol_FrameBgHovered] = vec4(WIDGET_HOVER);
    c[ImGuiCol_FrameBgActive] = vec4(WIDGET_HOVER);
    c[ImGuiCol_Button] = vec4(WIDGET_IDLE);
    c[ImGuiCol_ButtonHovered] = vec4(WIDGET_HOVER);
    c[ImGuiCol_ButtonActive] = vec4(WIDGET_HOVER);
    c[ImGuiCol_CheckMark] = vec4(TEXT);
    c[ImGuiCol_SliderGrab] = vec4(TEXT);
    c[ImGuiCol_SliderGrabActive] = vec4(TEXT);

    c[ImGuiCol_Header] = vec4(ACCENT);
    // Hover replaces the accent of a selected row, which is why list_entry pushes its own hover
    // and active colours.
    c[ImGuiCol_HeaderHovered] = vec4(WIDGET_HOVER);
    c[ImGuiCol_HeaderActive] = vec4(WIDGET_HOVER);
    // The backdrop behind a modal (the guide): drawn when the frame ends,
    // so it is the style's colour, not a pushed one.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 100.0f / 255.0f);
    c[ImGuiCol_TextSelectedBg] = vec4(ACCENT);
    c[ImGuiCol_NavHighlight] = vec4(ACCENT);
    c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = vec4(SURFACE_BAR);

    style.WindowRounding = 14.0f;
    style.PopupRounding = 10.0f;
    style.ChildRounding = 10.0f;
    style.FrameRounding = 10.0f;
    style.GrabRounding = 10.0f;
    style.WindowBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(ITEM_SPACING, ITEM_SPACING);
    style.FramePadding = ImVec2(14.0f, (INTERACT_HEIGHT - 14.0f) / 2.0f);
    // BeginDisabled multiplies the style's alpha by this.
    style.DisabledAlpha = 0.5f;
}

// One push matched by one pop, so the object must end before any colour pushed earlier is popped.
TextFieldColours::TextFieldColours() { ImGui::PushStyleColor(ImGuiCol_FrameBg, vec4(SURFACE_PANEL)); }
TextFieldColours::~TextFieldColours() { ImGui::PopStyleColor(); }

}  // namespace vantorel::theme
