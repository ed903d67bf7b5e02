// The notification-area icon and its menu.
#pragma once

#include "apps/window/window/control.hpp"
#include "core/result.hpp"
#include "receiver/engine/engine.hpp"

namespace vantorel::tray {

// Starts the tray thread and waits (bounded) for its start result: ok once
// the icon exists, else why there is none.
Status start(const Engine& engine, const MainWindowControl& main_window);

}  // namespace vantorel::tray
