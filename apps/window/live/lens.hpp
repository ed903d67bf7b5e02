// The row under the live preview: the phone's cameras at the left, the
// Light, Mirror and Mic chips at the right.
#pragma once

#include "receiver/engine/engine.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {
class ScreenState;
}

namespace vantorel::controls {

struct LensInputs {
    std::vector<std::string> names;  // the cameras' names, made safe to show
    std::optional<size_t> selected;  // the camera in use
    bool has_torch = false;
    bool mic_shown = false;
    bool show_labels = false;
};
// From the frame's status, for a row `width` px wide (measures the names,
// so it needs the fonts).
LensInputs lens_inputs(const EngineStatus& status, float width);

// Draws the row at the cursor, as wide as the space left.
void lens_picker(const LensInputs& inputs, ScreenState& app, const EngineStatus& status);
// The chips, placed from the row's right end leftwards.
void preview_toggles(bool has_torch, const State& state, bool show_labels, ScreenState& app, bool mic_shown,
                     float row_height);

}  // namespace vantorel::controls
