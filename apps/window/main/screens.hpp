// The main window's bars and central panel: what each panel of a frame
// draws inside the frame the shell made for it.
#pragma once

#include "receiver/engine/engine.hpp"

namespace vantorel {

class ReceiverApp;

namespace theme {
class Row;
}

namespace main {

// The top bar: title block, phones menu and header buttons.
void top_bar(ReceiverApp& app, const EngineStatus& status);
// The logo and title at the bar's left, the header buttons at its right.
void title_block(ReceiverApp& app, const EngineStatus& status, theme::Row& row);
// "Settings" (rightmost) and "Guide", placed from the row's right end.
void header_buttons(ReceiverApp& app, const EngineStatus& status, theme::Row& row);
// The status line of the bottom bar, in the row the bar laid out.
void status_line(const EngineStatus& status);
// The virtual camera's state at the status line's right end.
void virtual_camera_chip(const EngineStatus& status);
// The live preview with the captures strip under it.
void central_panel(ReceiverApp& app, const EngineStatus& status);

}  // namespace main
}  // namespace vantorel
