/*
 * Holds the one sink pointer that probe() tests, and stamps each item with the clip rectangle and
 * ID of the current window before appending it.
 */
#include "apps/window/theme/probe.hpp"

namespace vantorel::theme {
namespace {
ProbeSink* g_sink = nullptr;
}

// The result points into items, so it goes stale once that vector grows or is cleared.
const ProbeItem* ProbeSink::find(std::string_view label, std::optional<Role> role) const {
    for (const ProbeItem& it : items)
        if (it.label == label && (!role || it.role == *role)) return &it;
    return nullptr;
}

void add_probe_item(ProbeSink& sink, ProbeItem item) {
    // With no context or window the item keeps its default clip and ID.
    if (const ImGuiContext* g = ImGui::GetCurrentContext(); g != nullptr && g->CurrentWindow != nullptr) {
        item.clip = g->CurrentWindow->ClipRect;
        item.window = g->CurrentWindow->ID;
    }
    sink.items.push_back(std::move(item));
}

void install_probe(ProbeSink* sink) { g_sink = sink; }
ProbeSink* probe_sink() { return g_sink; }

bool item_enabled() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    return g == nullptr || (g->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
}

}  // namespace vantorel::theme
