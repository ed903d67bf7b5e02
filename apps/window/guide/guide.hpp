// The first-run guide's pages.
#pragma once

#include "receiver/engine/engine.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

class ScreenState;

namespace guide {

inline constexpr uint32_t kSteps = 3;
inline constexpr float kContentWidth = 500.0f;

// Draws page `page` (0 to 2) inside the card; may set `dismissed` and fill
// `next_page`.
void guide_card(const ImRect& card, uint32_t page, bool& dismissed, ScreenState& app, const EngineStatus& status,
                std::optional<uint32_t>& next_page);

// What a page shows around its step: the label, and which buttons.
struct PageView {
    uint32_t shown = 0;     // min(page, 2)
    std::string step_label;  // "STEP {} OF {}"
    bool back = false;       // "Back" shown
    bool done = false;       // "Done" instead of "Next"
};
PageView page_view(uint32_t page);

// The phone box of step 2.
struct PhoneBox {
    std::optional<std::string> connected;  // "Connected to {}"
    std::vector<std::string> phones;       // rows with "Connect", when not connected
};
PhoneBox phone_box(const EngineStatus& status);

}  // namespace guide
}  // namespace vantorel
