/*
 * Defines three panel functions with empty bodies: calling them draws nothing.
 */
#include "apps/window/main/screens.hpp"

namespace vantorel::main {

void top_bar(ReceiverApp&, const EngineStatus&) {}

void status_line(const EngineStatus&) {}

void central_panel(ReceiverApp&, const EngineStatus&) {}

}  // namespace vantorel::main
