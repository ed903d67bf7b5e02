#include "apps/window/controls/panel.hpp"

namespace vantorel::controls {

void settings_page(ReceiverApp&, const EngineStatus&, bool&) {}

}  // namespace vantorel::controls
