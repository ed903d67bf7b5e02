// The captures and scenes strip under the preview: its per-frame
// bookkeeping and its drawing, over the state in state/strip_state.hpp.
#pragma once

#include "apps/window/state/strip_state.hpp"
#include "core/result.hpp"
#include "receiver/engine/engine.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

class ScreenState;

namespace strip {

// Gallery tiles and rescans.
inline constexpr auto kRescanEvery = std::chrono::seconds(5);
inline constexpr auto kSnapshotWait = std::chrono::seconds(2);
inline constexpr auto kNoticeLife = std::chrono::seconds(8);
inline constexpr auto kBaselineAfter = std::chrono::milliseconds(1500);

// The strip's bookkeeping, once a frame before any panel is drawn.
void update_captures(ScreenState& app, const EngineStatus& status);

// Draws the strip inside the frame the central panel made for it.
void strip_panel(const ImRect& frame, ScreenState& app, const EngineStatus& status);

void set_notice(ScreenState& app, std::string text);
void set_error_notice(ScreenState& app, std::string text);

// Drops a held snapshot frame, asks the engine for the next one and notes
// the time of the request.
void request_snapshot(ScreenState& app);

// Opens a file or folder with the desktop's default program, not waiting.
void open_in_explorer(const std::filesystem::path& path);

// Whether `later` is more than `span` after `earlier` (negative spans count
// as zero).
bool more_than(Clock::time_point earlier, Clock::time_point later, Clock::duration span);

// The file as it is now (regular files only).
std::optional<FileIdentity> identify(const std::filesystem::path& path);

// Moves the gallery file to the trash when it is still the file the menu
// was opened on; the notice tells how it went and the gallery is listed
// again either way.
void delete_capture(ScreenState& app, const FileIdentity& file, const std::string& name);

// Layout figures, for the strip and its tests.
inline constexpr float kHeaderHeight = 18.0f;  // the rows of the "Capture" and "Scenes" headers
inline constexpr float kNoticeHeight = 18.0f;  // the notice line, also when empty
inline constexpr float kChipHeight = 56.0f;
// The height the strip's content takes in a box whose inner width is
// `inner_width` (the box less its margins): the two sections side by side
// from 1000 px, else stacked around the divider.
float content_height(float inner_width);
float tile_width(float section_width);
float tile_height(float tile_width);
// The tile for a section width in a row of `row_height`: as above, but never
// taller than the row.
ImVec2 tile_size(float section_width, float row_height);
// The texture range that centre-crops a w x h picture to the tile's 1.6:1.
ImRect crop_uv(uint32_t width, uint32_t height);
// "Stop  mm:ss" for an elapsed time in whole seconds.
std::string stop_label(int64_t elapsed_seconds);

// The sections (all on the GUI thread, inside the strip's frame).
void strip_halves(ScreenState& app, const EngineStatus& status, float width);
void captures_section(ScreenState& app, const EngineStatus& status, float width);
void captures_header(ScreenState& app, const EngineStatus& status, float width);
void captures_row(ScreenState& app, bool video_flowing, float width);
// Take snapshot; true when clicked.
bool snapshot_button(bool enabled);
// The gallery item menu's entries for one file.
void capture_item_menu(ScreenState& app, const FileIdentity& file, const std::string& name);

// --- scenes -----------------------------------------------------------------

// The current phone's State, Capabilities and camera, when the phone's
// State names one of its listed cameras.
struct PhoneContext {
    State state;
    Capabilities capabilities;
    Camera camera;
};
std::optional<PhoneContext> phone_context(const EngineStatus& status);
SceneSummary scene_summary(const State& state, const Effects& effects);

void scenes_section(ScreenState& app, const EngineStatus& status, float width);
// "4K · 30 · Studio", "1080p · 30 · Original", ...
std::string scene_caption(const Scene& scene);

// The frame rate of the list nearest the wanted one (the earlier on a tie).
uint32_t nearest_fps(const std::vector<uint32_t>& rates, uint32_t wanted);
// The Configure that sets the scene up as far as the phone can.
Configure fit_scene(const Scene& scene, const PhoneContext& phone);
void apply_scene(ScreenState& app, size_t slot, const Scene& scene, const PhoneContext& phone);

Scene scene_from_status(std::string name, const State& state, const Camera& camera, const Effects& effects);
// One slot's change: put a scene, rename it, or empty it.
struct SlotChange {
    enum Kind { Put, Rename, Clear };
    Kind kind = Put;
    Scene scene;       // Put
    std::string name;  // Rename
};
// Changes the slot in the engine's settings and saves them; a failed save is
// told in the notice line. A slot past the list's end is left alone.
void write_scene_slot(ScreenState& app, size_t slot, const SlotChange& change);
// Once the newest scene change's save ended: a failure in the notice line.
// Every frame (from update_captures); a newer change's save covers the
// older ones.
void settle_scene_save(ScreenState& app);
void scene_menu(ScreenState& app, const std::optional<PhoneContext>& phone, size_t slot, const Scene& scene,
                const std::optional<SceneSummary>& current);

}  // namespace strip
}  // namespace vantorel
