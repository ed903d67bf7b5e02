#include "apps/window/controls/panel.hpp"

namespace vantorel::controls {

void controls_panel(ReceiverApp&, const EngineStatus&) {}

}  // namespace vantorel::controls
