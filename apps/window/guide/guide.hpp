// The first-run guide's pages.
#pragma once

#include "receiver/engine/engine.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>

namespace vantorel {

class ReceiverApp;

namespace guide {

// Draws page `page` (0 to 2) inside the card; may set `dismissed` and fill
// `next_page`.
void guide_card(const ImRect& card, uint32_t page, bool& dismissed, ReceiverApp& app, const EngineStatus& status,
                std::optional<uint32_t>& next_page);

}  // namespace guide
}  // namespace vantorel
