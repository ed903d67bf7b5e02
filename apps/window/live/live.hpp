// The main window's central panel: the notices, the live preview with its
// overlays and the lens row, and the captures strip under it.
#pragma once

#include "receiver/engine/engine.hpp"

namespace vantorel {

class ScreenState;

namespace main {

// The live preview with the captures strip under it, inside the panel the
// frame made for it.
void central_panel(ScreenState& app, const EngineStatus& status);

}  // namespace main
}  // namespace vantorel
