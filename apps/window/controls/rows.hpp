// Labelled rows (a setting's name at the left, its control at the right
// end) and the controls that stand in them on the Video and Picture tabs.
#pragma once

#include "apps/window/controls/model.hpp"
#include "apps/window/theme/layout.hpp"
#include "receiver/engine/engine.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantorel::controls {

// One row at least 40 px tall across the space left: the label in body
// text at the left, then `control`, which places its widgets from the
// row's right end leftwards (Row::right before each) and handles them.
void labeled_row(std::string_view label, const std::function<void(theme::Row&)>& control);

// resolution_label (model.hpp) names the face and the entries.
// The drop-down of the camera's sizes; its face shows the State's size.
// Placed in `row` from its right end.
void resolution_combo(theme::Row& row, const State& state, const Camera& camera, const Engine& engine);
// The open list: one entry per format; picking one that is not the
// State's sends its size and the nearest frame rate.
void resolution_list(const Camera& camera, const State& state, const Engine& engine);
// The switch that sends stabilization = not the State's.
void stabilization_toggle(theme::Row& row, const State& state, const Engine& engine);

}  // namespace vantorel::controls
