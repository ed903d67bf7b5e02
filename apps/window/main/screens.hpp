// The main window's bars and central panel: what each panel of a frame
// draws inside the frame the shell made for it.
#pragma once

#include "receiver/engine/engine.hpp"

namespace vantorel {

class ReceiverApp;

namespace main {

// The top bar: title block, phones menu and header buttons.
void top_bar(ReceiverApp& app, const EngineStatus& status);
// The status line of the bottom bar, in the row the bar laid out.
void status_line(const EngineStatus& status);
// The live preview with the captures strip under it.
void central_panel(ReceiverApp& app, const EngineStatus& status);

}  // namespace main
}  // namespace vantorel
