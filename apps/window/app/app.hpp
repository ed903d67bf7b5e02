// The windowed program's one application object: it owns the engine handle,
// every texture and all state of the window's screens (its ScreenState), and
// draws one frame at a time on the GUI thread, handing that state to each
// screen.
#pragma once

#include "apps/window/kit/window_control.hpp"
#include "apps/window/state/screen_state.hpp"
#include "core/result.hpp"
#include "receiver/engine/engine.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

// Starts the tray thread and waits for its one start result (bounded).
using TrayStarter = std::function<Status(const Engine&, const MainWindowControl&)>;

// What the shell hands the application object when it makes it.
struct AppContext {
    TextureStore* textures = nullptr;
    // The window's commands and visible flag; made by the shell as soon as
    // the window exists, so a second start can bring it forward before the
    // application object is ready.
    MainWindowControl main_window;
    std::vector<std::string> args;  // the program's arguments, its path first
    TrayStarter start_tray;         // empty: the real tray
    // The engine to use; empty: engine::start with the loaded settings.
    std::function<Engine(Settings)> start_engine;
    // The GUI thread's clock; tests step it.
    std::function<std::chrono::steady_clock::time_point()> now;
};

class ReceiverApp : public ScreenState {
public:
    explicit ReceiverApp(AppContext context);
    ~ReceiverApp();
    ReceiverApp(const ReceiverApp&) = delete;
    ReceiverApp& operator=(const ReceiverApp&) = delete;

    // One frame: textures, the status snapshot, bookkeeping and every panel.
    // Between Dear ImGui's NewFrame and Render, on the GUI thread.
    void update();

    // The program is ending (the window closed, Quit, a stop signal): no
    // recording starts any more, a running one is finished so its file
    // plays, a snapshot being written is completed, and settings not saved
    // yet (pending effects among them) are saved; all within `limit`.
    void shutdown(std::chrono::milliseconds limit);

    // Applies the Settings window's working copy, then asks for any phone
    // when automatic connection is on in it and the engine has no target.
    // Applying keeps the window open.
    void apply_pending_settings();

    // Fields of the frame itself; what the screens share is in ScreenState.
    std::optional<uint64_t> last_preview_seq;
    uint32_t preview_width = 0;  // of the picture in preview_texture
    uint32_t preview_height = 0;
    std::optional<uint64_t> last_thumbnail_seq;
    std::optional<Effects> thumbnail_effects;
    MainWindowControl main_window;
    uint32_t frame_count = 0;
    bool start_minimized = false;
    bool focus_ring = false;

private:
    void upload_preview();
    void update_look_thumbnails(const EngineStatus& status);
    void apply_pending_effects();
    void wait_for_snapshot(std::chrono::steady_clock::time_point deadline);
    void save_pending_settings();
    void show_settings_window(const EngineStatus& status);
    void place_settings_window();
    void show_guide(const EngineStatus& status, bool escape_taken);
    void draw_panels(const EngineStatus& status);
    void draw_focus_ring();

    uint32_t window_changes_seen_ = 0;  // main_window.changes when made
};

namespace main {
// The bottom bar's content: one row filling the bar, the status line in it.
void status_bar_panel(const ImRect& row, const EngineStatus& status);
// The right panel's content: a framed box around the controls panel.
void side_panel(const ImRect& region, ScreenState& app, const EngineStatus& status);
}  // namespace main

}  // namespace vantorel
