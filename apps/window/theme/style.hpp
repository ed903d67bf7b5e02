// The dark visuals, text sizes and spacing of the toolkit's own widgets.
#pragma once

#include <imgui.h>

namespace vantorel::theme {

// Sets the theme's colours, radii and spacing on the style. Called once,
// right after the fonts are loaded, before the first frame.
void apply(ImGuiStyle& style);

}  // namespace vantorel::theme
