#include "apps/window/tray/tray.hpp"

namespace vantorel::tray {

Status start(const Engine&, const MainWindowControl&) { return Error("this build has no tray icon yet"); }

}  // namespace vantorel::tray
