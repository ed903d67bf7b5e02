// The controls side panel and the Settings window's body.
#pragma once

#include "receiver/engine/engine.hpp"

namespace vantorel {

class ScreenState;

namespace controls {

// The tabs of the phone's camera settings, looks and the virtual camera.
void controls_panel(ScreenState& app, const EngineStatus& status);
// The Settings window's body; sets `apply` when the user applies.
void settings_page(ScreenState& app, const EngineStatus& status, bool& apply);

}  // namespace controls
}  // namespace vantorel
