// Buttons of the connection, settings and guide screens beside the theme's
// own: the accent button of a view's main action, the pill choice, a
// link-style text button and the busy spinner.
#pragma once

#include "apps/window/theme/widgets.hpp"

#include <string_view>

namespace vantorel::theme {

// The main action: semibold ON_ACCENT text on ACCENT, no outline, at least
// 40 px high, radius 10. `caption` is fixed text (it names the widget).
Response accent_button(std::string_view caption);
ImVec2 accent_button_size(std::string_view caption);
// The size theme::button takes for `caption`.
ImVec2 button_size(std::string_view caption);

// One option of a pill choice: selected ACCENT with ON_ACCENT text, else
// WIDGET_IDLE with TEXT and an OUTLINE_STRONG outline; semibold text.
Response pill_option(std::string_view caption, bool selected);
ImVec2 pill_option_size(std::string_view caption);

// Text without a frame, underlined while hovered or focused.
Response link_button(std::string_view caption, Rgb colour, float px = 14.0f);
ImVec2 link_button_size(std::string_view caption, float px = 14.0f);

// A busy spinner of `px` side: an arc turned by the time.
void spinner(float px);

}  // namespace vantorel::theme
