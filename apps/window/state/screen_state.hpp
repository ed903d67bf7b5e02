// What the window's screens read and write from one frame to the next: the
// engine handle, the textures, the Settings window's working copy, the
// strip's and the health panel's records, and the small choices each screen
// keeps. The application object is made of it (ReceiverApp derives from
// ScreenState) and hands it to every screen, so a screen sees the state it
// draws and never the frame that drives it.
#pragma once

#include "apps/window/kit/textures.hpp"
#include "apps/window/state/folder_picker.hpp"
#include "apps/window/state/health.hpp"
#include "apps/window/state/strip_state.hpp"
#include "receiver/engine/engine.hpp"

#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

class ScreenState {
public:
    using Clock = std::chrono::steady_clock;

    // `now` is the GUI thread's clock (tests step it); empty: the steady clock.
    ScreenState(TextureStore& textures, std::function<Clock::time_point()> now);
    ScreenState(const ScreenState&) = delete;
    ScreenState& operator=(const ScreenState&) = delete;

    Clock::time_point now() const { return now_(); }
    TextureStore& textures() { return *textures_; }

    // The Settings window: its working copy, the address form, the
    // autostart switch and the captures-folder dialog.
    Settings pending_settings;
    std::string address_text;
    std::optional<std::string> address_error;
    std::optional<std::string> autostart_error;
    std::optional<controls::FolderPicker> folder_picker;
    // The captures-folder dialog; empty: the system's (tests give their own).
    controls::FolderPicker::Pick pick_folder;
    bool settings_open = false;
    bool autostart_on = false;
    bool tray_present = false;

    // The first-run guide.
    uint32_t guide_page = 0;
    bool guide_open = false;

    // The side panel: its tab, the sliders being dragged, and effects not
    // yet handed to the engine.
    ControlsTab controls_tab = ControlsTab::Video;
    std::optional<double> zoom_drag;
    std::optional<double> bitrate_drag;
    uint64_t drag_session = 0;  // SessionInfo::serial of the phone the drag belongs to
    std::optional<Effects> pending_effects;
    bool defer_pending_effects = false;
    std::array<ImTextureID, 7> look_thumbnails{};  // nullptr: not made yet

    // The live view.
    PreviewFit preview_fit = PreviewFit::Auto;
    ImTextureID logo_texture = nullptr;
    ImTextureID preview_texture = nullptr;
    HealthHistory health;

    StripState strip_state;

    // Declared after the records above, so the handle is let go before
    // them when the object goes (the strip then waits for its threads).
    Engine engine;
    Clock::time_point started_at;  // drives the waiting screen's pulse

private:
    TextureStore* textures_;
    std::function<Clock::time_point()> now_;
};

}  // namespace vantorel
