// The main window's top and bottom bars: what each draws inside the panel
// the frame made for it.
#pragma once

#include "receiver/engine/engine.hpp"

namespace vantorel {

class ScreenState;

namespace theme {
class Row;
}

namespace main {

// The top bar: title block, phones menu and header buttons.
void top_bar(ScreenState& app, const EngineStatus& status);
// The logo and title at the bar's left, the header buttons at its right.
void title_block(ScreenState& app, const EngineStatus& status, theme::Row& row);
// "Settings" (rightmost) and "Guide", placed from the row's right end.
void header_buttons(ScreenState& app, const EngineStatus& status, theme::Row& row);
// The status line of the bottom bar, in the row the bar laid out.
void status_line(const EngineStatus& status);
// The virtual camera's state at the status line's right end.
void virtual_camera_chip(const EngineStatus& status);

}  // namespace main
}  // namespace vantorel
