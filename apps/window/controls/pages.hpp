// The pages of the side panel's tabs.
#pragma once

#include "apps/window/controls/model.hpp"
#include "receiver/engine/engine.hpp"

#include <array>
#include <optional>

#include <imgui.h>

namespace vantorel {
class ScreenState;
}

namespace vantorel::controls {

// The selected tab's page (rows 10 px apart).
void tab_page(ScreenState& app, const EngineStatus& status);
// The Video and Picture pages (or the text that stands for them).
void video_page(ScreenState& app, const EngineStatus& status);
void picture_page(ScreenState& app, const EngineStatus& status);
// The three preset tiles in a row.
void quality_presets(const Camera& camera, const State& state, const Engine& engine);

// The Effects page.
void effects_page(ScreenState& app, const EngineStatus& status);
// One row of look tiles (positions row × 3 + column).
void look_tiles(float gap, std::span<const Look> looks, const Engine& engine,
                const std::array<ImTextureID, 7>& thumbnails, std::optional<Effects>& pending, size_t row,
                const Effects& shown, float tile_width, float aspect);
void reset_button(bool enabled, const Engine& engine, std::optional<Effects>& pending);

}  // namespace vantorel::controls
