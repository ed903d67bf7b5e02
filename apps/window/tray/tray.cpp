#include "apps/window/tray/tray.hpp"

#include "apps/window/kit/logo.hpp"
#include "apps/window/tray/menu.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "platform/tray/status_notifier.hpp"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vantorel::tray {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const log::ModuleLogger logger{"vantorel_app::tray"};

// Taking the icon off the bus at the end.
constexpr auto kWithdrawLimit = 1s;

}  // namespace

// Between the starter and the tray thread.
struct RunningTray::Shared {
    ~Shared() {
        if (context != nullptr) g_main_context_unref(context);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Status> result;  // the thread's one start result
    bool abandoned = false;        // the starter stopped waiting for it
    GMainContext* context = nullptr;
    std::string bus_name;
    std::atomic<bool> stop{false};
    std::thread thread;
};

namespace {

using Shared = RunningTray::Shared;

// Everything the tray thread works with; lives on its stack.
struct TrayState {
    Engine engine;
    MainWindowControl control;
    TrayOptions options;
    std::shared_ptr<Shared> shared;
    std::unique_ptr<tray_icon::StatusNotifier> notifier;
    // The last tick's finding; the phone item acts on it, so a click
    // matches the label the user saw.
    bool connected = false;
    // What the bus and the timer asked for, done by the loop after GLib's
    // dispatch returns (see run_pending).
    std::vector<std::function<void()>> pending;
};

void tick(TrayState& state) {
    StatusText status = status_text(engine::status(state.engine));
    state.notifier->set_label(kStatusEntry, status.text);
    state.connected = status.connected;
    state.notifier->set_label(kPhoneEntry, phone_item_text(status.connected));
    state.notifier->set_label(kWindowEntry, window_item_text(state.control.visible->load()));
}

gboolean on_tick(gpointer data) {
    auto* state = static_cast<TrayState*>(data);
    state->pending.push_back([state] { tick(*state); });
    return G_SOURCE_CONTINUE;
}

// The program's own work runs here, on the tray thread but outside GLib's
// dispatch: its faults then show with our frames alone (the thread checker
// leaves out whatever runs under GLib, which it cannot see into).
void run_pending(TrayState& state) {
    while (!state.pending.empty()) {
        auto work = std::move(state.pending);
        state.pending.clear();
        for (auto& fn : work) fn();
    }
}

void on_menu(TrayState& state, size_t entry) {
    switch (entry) {
        case kWindowEntry: window::toggle_main_window(state.control); break;
        case kPhoneEntry: engine::connect(state.engine, state.connected ? ConnectTarget::None : ConnectTarget::Auto); break;
        // The window's loop ends the program, as closing the window does.
        case kQuitEntry: window::quit_program(state.control); break;
        default: break;
    }
}

void run_tray(TrayState& state) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
        std::lock_guard lock(state.shared->mutex);
        state.shared->context = g_main_context_ref(context);
    }

    tray_icon::ItemSpec spec;
    spec.id = "vantorel";
    spec.title = "Vantorel";
    spec.icon = tray_icon::pixmap_from_rgba(logo::rgba(32), 32, 32);
    spec.menu = initial_menu();
    tray_icon::ItemHandlers handlers;
    const auto later = [&state](std::function<void()> fn) { state.pending.push_back(std::move(fn)); };
    handlers.activate = [&state, later] { later([&state] { window::toggle_main_window(state.control); }); };
    handlers.menu_clicked = [&state, later](size_t entry) { later([&state, entry] { on_menu(state, entry); }); };
    handlers.watcher_gone = [&state, later] {
        later([&state] {
            state.control.tray_gone->store(true);
            // Nothing could bring a hidden window back now.
            if (!state.control.visible->load()) window::show_main_window(state.control);
        });
    };
    handlers.registered_again = [&state, later] { later([&state] { state.control.tray_gone->store(false); }); };

    auto started = tray_icon::StatusNotifier::start(context, std::move(spec), std::move(handlers),
                                                    Clock::now() + state.options.start_limit);
    bool running = false;
    {
        std::lock_guard lock(state.shared->mutex);
        if (!state.shared->abandoned) {
            if (started) {
                state.shared->result = Status{};
                state.shared->bus_name = (*started)->bus_name();
                running = true;
            } else {
                state.shared->result = Status(started.error());
            }
        }
    }
    state.shared->changed.notify_all();

    if (running) {
        state.notifier = std::move(*started);
        state.control.tray_gone->store(false);
        GSource* timer = g_timeout_source_new(static_cast<guint>(state.options.tick.count()));
        g_source_set_callback(timer, on_tick, &state, nullptr);
        g_source_attach(timer, context);
        while (!state.shared->stop.load()) {
            g_main_context_iteration(context, TRUE);
            run_pending(state);
        }
        g_source_destroy(timer);
        g_source_unref(timer);
    } else if (started) {
        // Started after the starter gave up: the program runs without us.
        (*started)->withdraw(kWithdrawLimit);
    }
    if (state.notifier) state.notifier->withdraw(kWithdrawLimit);
    state.notifier.reset();
    if (started) started->reset();
    // Answers to calls the closed connection cancelled still wait here to
    // free what they carry.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

void tray_thread_main(TrayState state) {
    try {
        run_tray(state);
    } catch (const std::exception& e) {
        logger()->error("the tray stopped: {}", e.what());
    }
}

}  // namespace

RunningTray::RunningTray(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

RunningTray::~RunningTray() {
    shared_->stop = true;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->context != nullptr) g_main_context_wakeup(shared_->context);
    }
    if (shared_->thread.joinable()) shared_->thread.join();
}

std::string RunningTray::bus_name() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->bus_name;
}

namespace {

// Starts the thread and waits for its start result; on success the thread
// runs on, held by the returned record.
Result<std::shared_ptr<Shared>> launch(const Engine& engine, const MainWindowControl& main_window,
                                       TrayOptions options) {
    auto shared = std::make_shared<Shared>();
    const auto deadline = Clock::now() + options.wait_limit;
    TrayState state{engine, main_window, std::move(options), shared, nullptr, false, {}};
    std::thread thread = threads::start(tray_thread_main, std::move(state));
    std::unique_lock lock(shared->mutex);
    if (!shared->changed.wait_until(lock, deadline, [&] { return shared->result.has_value(); })) {
        // It may still be waiting on the bus; it ends by itself once it
        // sees nobody wants its icon any more.
        shared->abandoned = true;
        lock.unlock();
        thread.detach();
        return Error("the tray did not start in time");
    }
    Status result = *shared->result;
    lock.unlock();
    if (!result) {
        thread.join();  // it ends right after its result
        return result.error();
    }
    shared->thread = std::move(thread);
    return shared;
}

}  // namespace

Result<std::unique_ptr<RunningTray>> start_owned(const Engine& engine, const MainWindowControl& main_window,
                                                 TrayOptions options) {
    auto shared = launch(engine, main_window, std::move(options));
    if (!shared) return shared.error();
    return std::make_unique<RunningTray>(std::move(*shared));
}

Status start(const Engine& engine, const MainWindowControl& main_window) {
    auto shared = launch(engine, main_window, TrayOptions{});
    if (!shared) return shared.error();
    // The program's tray runs until the process ends.
    (*shared)->thread.detach();
    return {};
}

}  // namespace vantorel::tray
