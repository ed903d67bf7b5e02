// The dark visuals, text sizes and spacing of the toolkit's own widgets.
//
// Dear ImGui has one colour per role where the look has one per widget
// state, so the states map onto it like this:
//   inactive fill        -> FrameBg, Button            (WIDGET_IDLE)
//   hovered/active fill  -> FrameBg*/Button* Hovered/Active (WIDGET_HOVER)
//   interactive outline  -> Border with FrameBorderSize 1 (OUTLINE_STRONG)
//   selection            -> TextSelectedBg, Header     (ACCENT)
//   window fill/outline  -> WindowBg, PopupBg, Border  (SURFACE_WINDOW)
// Border is shared by frames and windows: windows and panels that want the
// quieter OUTLINE push it when they begin. Text fields want the darker
// SURFACE_PANEL background: wrap them in TextFieldColours.
// One FramePadding serves every frame: 14 x 13 makes a 14 px caption exactly
// 40 px tall, the interactive height, so toolkit frames need no minimum.
#pragma once

#include <imgui.h>

namespace vantorel::theme {

// Sizes the screens lay out with.
inline constexpr float INTERACT_HEIGHT = 40.0f;
inline constexpr float ITEM_SPACING = 8.0f;  // between items, both ways
inline constexpr float COMBO_MAX_HEIGHT = 320.0f;  // a drop-down list's greatest height
inline constexpr float ANIMATION_TIME = 0.2f;      // seconds; the switch animates over it

// Sets the theme's colours, radii and spacing on the style. Called once,
// right after the fonts are loaded, before the first frame.
void apply(ImGuiStyle& style);

// Pushes the text-field background for an ImGui::InputText and pops it on
// destruction.
class TextFieldColours {
public:
    TextFieldColours();
    ~TextFieldColours();
    TextFieldColours(const TextFieldColours&) = delete;
    TextFieldColours& operator=(const TextFieldColours&) = delete;
};

}  // namespace vantorel::theme
