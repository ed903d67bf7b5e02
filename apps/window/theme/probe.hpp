// What the theme drew this frame, for tests: every widget and text run
// records its accessible label, role, rectangle and state into a sink while
// one is installed. With no sink a record costs one pointer test.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::theme {

enum class Role { text, button, checkbox, slider, radio, field, tooltip, badge, divider, chart };

// The roles a pointer acts on.
inline bool interactive(Role role) {
    return role == Role::button || role == Role::checkbox || role == Role::slider || role == Role::radio ||
           role == Role::field;
}

struct ProbeItem {
    std::string label;
    Role role = Role::text;
    ImRect rect;
    bool enabled = true;
    bool checked = false;  // checkbox on, radio selected
    std::optional<double> value;
    ImU32 colour = 0;
    float font_px = 0.0f;
    // Where the pointer can reach the item: the toolkit tests hovering
    // against the clip rectangle of the window it was drawn in.
    ImRect clip;
    ImGuiID window = 0;  // that window
};

class ProbeSink {
public:
    std::vector<ProbeItem> items;

    void clear() { items.clear(); }
    // The first item with this label (and role, when given), or nullptr.
    const ProbeItem* find(std::string_view label, std::optional<Role> role = std::nullopt) const;
};

// Installs the sink (nullptr uninstalls). One sink at a time; GUI thread only.
void install_probe(ProbeSink* sink);
ProbeSink* probe_sink();

// True when the item being recorded is inside a BeginDisabled block.
bool item_enabled();

// Adds the item with the current window and its clip rectangle.
void add_probe_item(ProbeSink& sink, ProbeItem item);

// Records an item when a sink is installed.
inline void probe(Role role, std::string_view label, const ImRect& rect, ImU32 colour = 0,
                  float font_px = 0.0f, bool checked = false,
                  std::optional<double> value = std::nullopt) {
    if (ProbeSink* s = probe_sink())
        add_probe_item(*s, {std::string(label), role, rect, item_enabled(), checked, value, colour, font_px, {}, 0});
}

}  // namespace vantorel::theme
