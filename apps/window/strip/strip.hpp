// The captures and scenes strip under the preview.
#pragma once

#include "receiver/engine/engine.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace vantorel {

class ReceiverApp;

// The strip's state, kept in the application object.
struct StripState {};

namespace strip {

// The strip's bookkeeping, once a frame before any panel is drawn.
void update_captures(ReceiverApp& app, const EngineStatus& status);

// Draws the strip inside the frame the central panel made for it.
void strip_panel(const ImRect& frame, ReceiverApp& app, const EngineStatus& status);

}  // namespace strip
}  // namespace vantorel
