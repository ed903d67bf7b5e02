/*
 * Defines the per-frame update and the panel drawing with empty bodies.
 */
#include "apps/window/strip/strip.hpp"

namespace vantorel::strip {

void update_captures(ReceiverApp&, const EngineStatus&) {}

void strip_panel(const ImRect&, ReceiverApp&, const EngineStatus&) {}

}  // namespace vantorel::strip
