// How the tests open a real window of the program: no tray, and the guide
// already seen so nothing covers the panels. The caller picks the engine.
#pragma once

#include "apps/window/app/loop.hpp"
#include "receiver/settings/settings.hpp"
#include "tests/support/engine.hpp"

#include <stdexcept>

namespace vantorel::testing {

inline shell::LoopOptions window_options(const EngineFolders& folders) {
    Settings settings = folders.settings();
    settings.onboarded = true;
    if (!save_settings(settings)) throw std::runtime_error("could not save the test's settings");
    shell::LoopOptions options;
    options.args = {"vantorel_app"};
    options.start_tray = [](const Engine&, const MainWindowControl&) -> Status { return Error("no tray here"); };
    return options;
}

}  // namespace vantorel::testing
