/*
 * Defines status_line with an empty body: calling it draws nothing.
 */
#include "apps/window/main/screens.hpp"

namespace vantorel::main {

void status_line(const EngineStatus&) {}

}  // namespace vantorel::main
