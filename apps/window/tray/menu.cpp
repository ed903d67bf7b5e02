/*
 * Pure functions turn engine and window state into menu texts, which the tray's tick recomputes
 * each time; outside names pass through menu_label first.
 */
#include "apps/window/tray/menu.hpp"

#include "core/text.hpp"

namespace vantorel::tray {

std::vector<tray_icon::MenuEntry> initial_menu() {
    // Row order must match the header's positions: tick relabels rows 0, 2 and 3, and on_menu acts
    // on 2, 3 and 5.
    return {
        {false, "Waiting for a phone", false},
        {true, "", true},
        {false, window_item_text(true), true},
        {false, phone_item_text(false), true},
        {true, "", true},
        {false, "Quit Vantorel", true},
    };
}

StatusText status_text(const EngineStatus& status) {
    if (status.session) {
        // A session may have no hello yet, hence the fallback name.
        const std::string name = status.session->hello ? status.session->hello->name : "phone";
        return {"Connected to " + menu_label(name), true};
    }
    if (status.connecting) return {"Connecting to " + menu_label(*status.connecting) + "\u2026", false};
    if (status.target.variant == ConnectTarget::None) return {"Disconnected", false};
    return {"Waiting for a phone", false};
}

std::string menu_label(std::string_view outside) {
    // Escaping first lets the loop double underscores in its output too: "my_phone" becomes
    // "my__phone".
    const std::string escaped = text::escape_control(outside);
    std::string out;
    out.reserve(escaped.size());
    for (char c : escaped) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

const char* window_item_text(bool window_visible) { return window_visible ? "Hide window" : "Show window"; }

// Names the click's action, not the current state.
const char* phone_item_text(bool connected) { return connected ? "Disconnect phone" : "Look for a phone"; }

}  // namespace vantorel::tray
