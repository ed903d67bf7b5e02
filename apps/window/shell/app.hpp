// The windowed program's one application object: it owns the engine handle,
// every texture and all state of the window's screens, and draws one frame
// at a time on the GUI thread.
#pragma once

#include "apps/window/controls/folder_picker.hpp"
#include "apps/window/shell/health.hpp"
#include "apps/window/shell/textures.hpp"
#include "apps/window/strip/strip.hpp"
#include "apps/window/window/control.hpp"
#include "core/result.hpp"
#include "receiver/engine/engine.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel {

enum class ControlsTab { Video, Picture, Effects };
enum class PreviewFit { Auto, FitWidth, FitHeight };

// The looks in thumbnail order, with the ids their textures are named by.
struct LookTile {
    Look look;
    const char* id;
};
inline constexpr std::array<LookTile, 7> kLookTiles{{{Look::none, "none"},
                                                     {Look::warm, "warm"},
                                                     {Look::cool, "cool"},
                                                     {Look::black_white, "bw"},
                                                     {Look::vivid, "vivid"},
                                                     {Look::studio, "studio"},
                                                     {Look::fade, "fade"}}};

// The look's name as the window shows it ("Original", "Warm", "B&W", ...).
const char* look_caption(Look look);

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

class ReceiverApp {
public:
    explicit ReceiverApp(AppContext context);
    ~ReceiverApp();
    ReceiverApp(const ReceiverApp&) = delete;
    ReceiverApp& operator=(const ReceiverApp&) = delete;

    // One frame: textures, the status snapshot, bookkeeping and every panel.
    // Between Dear ImGui's NewFrame and Render, on the GUI thread.
    void update();

    // The program is ending (window closed or Quit): a running recording is
    // stopped and finished within `limit` so the file plays, and pending
    // effects are saved.
    void shutdown(std::chrono::milliseconds limit);

    // Applies the Settings window's working copy, then asks for a phone
    // when automatic connection is on in it. Applying keeps the window open.
    void apply_pending_settings();

    std::chrono::steady_clock::time_point now() const { return now_(); }
    TextureStore& textures() { return *textures_; }

    // Fields the screens read and write.
    std::optional<uint64_t> last_preview_seq;
    std::optional<double> zoom_drag;
    std::optional<double> bitrate_drag;
    uint64_t drag_session = 0;  // SessionInfo::serial of the phone the drag belongs to
    Settings pending_settings;
    std::string address_text;
    std::optional<std::string> address_error;
    std::optional<std::string> autostart_error;
    uint32_t guide_page = 0;
    std::optional<controls::FolderPicker> folder_picker;
    // The captures-folder dialog; empty: the system's (tests give their own).
    controls::FolderPicker::Pick pick_folder;
    bool settings_open = false;
    bool guide_open = false;
    bool autostart_on = false;
    ControlsTab controls_tab = ControlsTab::Video;
    PreviewFit preview_fit = PreviewFit::Auto;
    std::optional<uint64_t> last_thumbnail_seq;
    std::array<ImTextureID, 7> look_thumbnails{};  // nullptr: not made yet
    std::optional<Effects> thumbnail_effects;
    std::optional<Effects> pending_effects;
    bool defer_pending_effects = false;
    StripState strip_state;
    ImTextureID logo_texture = nullptr;
    ImTextureID preview_texture = nullptr;
    uint32_t preview_width = 0;  // of the picture in preview_texture
    uint32_t preview_height = 0;
    HealthHistory health;
    Engine engine;
    std::chrono::steady_clock::time_point started_at;
    MainWindowControl main_window;
    uint32_t frame_count = 0;
    bool tray_present = false;
    bool start_minimized = false;
    bool focus_ring = false;

private:
    void upload_preview();
    void update_look_thumbnails(const EngineStatus& status);
    void apply_pending_effects();
    void show_settings_window(const EngineStatus& status);
    void show_guide(const EngineStatus& status);
    void draw_panels(const EngineStatus& status);
    void draw_focus_ring();

    TextureStore* textures_;
    uint32_t window_changes_seen_ = 0;  // main_window.changes when made
    std::function<std::chrono::steady_clock::time_point()> now_;
};

namespace main {
// The bottom bar's content: one row filling the bar, the status line in it.
void status_bar_panel(const ImRect& row, const EngineStatus& status);
// The right panel's content: a framed box around the controls panel.
void side_panel(const ImRect& region, ReceiverApp& app, const EngineStatus& status);
}  // namespace main

}  // namespace vantorel
