/*
 * Defines top_bar with an empty body: calling it draws nothing.
 */
#include "apps/window/main/screens.hpp"

namespace vantorel::main {

void top_bar(ReceiverApp&, const EngineStatus&) {}

}  // namespace vantorel::main
