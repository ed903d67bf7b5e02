/*
 * Both functions have empty bodies, so they draw nothing and leave `apply` untouched.
 */
#include "apps/window/controls/panel.hpp"

namespace vantorel::controls {

void controls_panel(ReceiverApp&, const EngineStatus&) {}

void settings_page(ReceiverApp&, const EngineStatus&, bool&) {}

}  // namespace vantorel::controls
