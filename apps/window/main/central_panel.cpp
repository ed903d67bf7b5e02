/*
 * Defines central_panel with an empty body: calling it draws nothing.
 */
#include "apps/window/main/screens.hpp"

namespace vantorel::main {

void central_panel(ReceiverApp&, const EngineStatus&) {}

}  // namespace vantorel::main
