// The notification-area icon and its menu, on a thread of their own: the
// connection state, showing or hiding the window, looking for a phone or
// disconnecting it, and quitting.
#pragma once

#include "apps/window/kit/window_control.hpp"
#include "core/result.hpp"
#include "receiver/engine/engine.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vantorel::tray {

struct TrayOptions {
    // What the tray thread may spend on its start (bus, watcher, host).
    std::chrono::milliseconds start_limit{2000};
    // How long the starter waits for the thread's result.
    std::chrono::milliseconds wait_limit{3000};
    // How often the menu's texts follow the engine.
    std::chrono::milliseconds tick{1000};
};

// A tray thread that the caller owns: gone (its icon withdrawn, the thread
// joined) when this goes. The program's own tray is never stopped.
class RunningTray {
public:
    struct Shared;
    explicit RunningTray(std::shared_ptr<Shared> shared);
    ~RunningTray();
    RunningTray(const RunningTray&) = delete;
    RunningTray& operator=(const RunningTray&) = delete;

    // The bus name the icon is known by.
    std::string bus_name() const;

private:
    std::shared_ptr<Shared> shared_;
};

// Starts the tray thread and waits, at most options.wait_limit, for its
// start result: the running tray, or why there is no icon.
Result<std::unique_ptr<RunningTray>> start_owned(const Engine& engine, const MainWindowControl& main_window,
                                                 TrayOptions options);

// The program's tray: started as above, then left to run for the life of
// the process. Ok once the icon exists, else why there is none.
Status start(const Engine& engine, const MainWindowControl& main_window);

}  // namespace vantorel::tray
