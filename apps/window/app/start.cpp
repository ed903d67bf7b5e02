#include "apps/window/app/start.hpp"

#include "apps/window/app/run.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/instance/forward.hpp"
#include "platform/instance/lock.hpp"
#include "platform/paths/folders.hpp"
#include "platform/signals/stop_signals.hpp"
#include "receiver/media/gst.hpp"
#include "receiver/media/gst_environment.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vantorel::main {
namespace {

const log::ModuleLogger logger{"vantorel_app::main"};

// The main window as the threads outside the frame loop reach it: the
// bring-forward listener and the stop signals. A request before the window
// exists has nothing to show and is dropped; a stop is kept and ends the
// program as soon as the window is there.
class WindowSlot {
public:
    void set(const MainWindowControl& control) {
        std::lock_guard lock(mutex_);
        control_ = control;
        if (stop_) window::quit_program(*control_);
    }
    void bring_forward() {
        std::lock_guard lock(mutex_);
        if (control_) window::show_main_window(*control_);
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (control_) window::quit_program(*control_);
    }

private:
    std::mutex mutex_;
    std::optional<MainWindowControl> control_;
    bool stop_ = false;
};

enum class Instance { first, other_running, unguarded };

// Takes the per-user lock. Without a data folder or a lock file we can open
// there is no way to tell whether another instance runs; refusing to start
// would lock the user out for good, so we run without the guarantee.
Instance take_instance_lock(std::optional<instance::InstanceLock>& held) {
    auto data = paths::data_dir();
    if (!data) {
        logger()->warn("running without the single-instance guarantee: {}",
                       text::escape_control(data.error().message()));
        return Instance::unguarded;
    }
    auto lock = instance::acquire(*data / "vantorel-app.lock");
    if (!lock) {
        logger()->warn("running without the single-instance guarantee: {}",
                       text::escape_control(lock.error().message()));
        return Instance::unguarded;
    }
    if (!lock->held()) return Instance::other_running;
    held = std::move(*lock);
    return Instance::first;
}

// The second start's whole job: ask the first to come forward, say so, end.
int hand_over() {
    if (auto socket = instance::socket_path()) {
        if (auto asked = instance::ask_forward(*socket); !asked) {
            logger()->debug("the running instance did not take the request: {}",
                            text::escape_control(asked.error().message()));
        }
    }
    std::fputs(kAlreadyRunning, stderr);
    return 0;
}

// Listening is a convenience for later starts; without it this instance
// still runs, a second start just cannot bring it forward.
std::unique_ptr<instance::Listener> listen_for_forward(WindowSlot& slot) {
    auto socket = instance::socket_path();
    if (!socket) {
        logger()->warn("a second start cannot bring this window forward: {}",
                       text::escape_control(socket.error().message()));
        return nullptr;
    }
    auto listener = instance::Listener::start(*socket, [&slot] { slot.bring_forward(); });
    if (!listener) {
        logger()->warn("a second start cannot bring this window forward: {}",
                       text::escape_control(listener.error().message()));
        return nullptr;
    }
    return std::move(*listener);
}

int report(const Error& error) {
    std::fputs(("Error: " + error.message() + "\n").c_str(), stderr);
    return 1;
}

}  // namespace

int main(const std::vector<std::string>& args) {
    // Before GStreamer and before any thread: the variables must be in
    // place for every pipeline and for the plug-in scanner it starts.
    gst::use_bundled_plugins();
    log::init();

    std::optional<instance::InstanceLock> lock;
    const Instance which = take_instance_lock(lock);
    if (which == Instance::other_running) return hand_over();

    if (auto started = gst::init(); !started) {
        std::fputs(("could not start GStreamer: " + started.error().message() + "\n").c_str(), stderr);
        return 1;
    }

    // Declared after the slot they call into, so they stop first.
    WindowSlot window;
    std::unique_ptr<instance::Listener> listener;
    if (which == Instance::first) listener = listen_for_forward(window);
    // A stop signal ends the program as closing the window does.
    auto stop_signals = signals::StopSignals::start([&window](int signal) {
        logger()->info("{} received; ending", signals::name(signal));
        window.stop();
    });
    if (!stop_signals) logger()->warn("a stop signal will end the program at once: {}", stop_signals.error().message());

    shell::StartOptions options;
    options.args = args;
    Status ran = shell::run_window(options, [&window](const MainWindowControl& control) { window.set(control); });
    listener.reset();
    lock.reset();
    if (!ran) return report(ran.error());
    return 0;
}

}  // namespace vantorel::main
