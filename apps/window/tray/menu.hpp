// What the tray's menu says: its entries at start and the texts each tick
// sets from the engine's status.
#pragma once

#include "platform/tray/status_notifier.hpp"
#include "receiver/engine/engine.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::tray {

// The menu's entries by position.
inline constexpr size_t kStatusEntry = 0;
inline constexpr size_t kWindowEntry = 2;
inline constexpr size_t kPhoneEntry = 3;
inline constexpr size_t kQuitEntry = 5;

// Status, separator, window, phone, separator, quit, with their first texts.
std::vector<tray_icon::MenuEntry> initial_menu();

struct StatusText {
    std::string text;
    bool connected = false;  // a session is current
};

// The status entry's text by the first rule that holds: connected, being
// connected, not looking, looking.
StatusText status_text(const EngineStatus& status);

// Outside text made fit for a menu label: control characters escaped and
// underscores doubled, since hosts read "_" as a mnemonic mark.
std::string menu_label(std::string_view outside);

const char* window_item_text(bool window_visible);
const char* phone_item_text(bool connected);

}  // namespace vantorel::tray
