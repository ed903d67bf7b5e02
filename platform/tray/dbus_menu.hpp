// The menu's side of com.canonical.dbusmenu: the layout and properties that
// the host reads. The root has id 0, entry i has id i + 1; the menu never
// changes shape, only labels.
#pragma once

#include "platform/tray/status_notifier.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorel::tray_icon::dbusmenu {

extern const char* const kInterfaceXml;

// The entry an id names, if any (not the root).
std::optional<size_t> entry_of(int32_t id, size_t count);

// The properties of the item `id` (0: the root), limited to `names` unless
// it is empty. A floating a{sv}.
GVariant* properties(const std::vector<MenuEntry>& menu, int32_t id, const std::vector<std::string>& names);

// GetLayout's (ia{sv}av) for `parent` down `depth` levels (-1: all), or
// nullptr when no item has that id. Floating.
GVariant* layout(const std::vector<MenuEntry>& menu, int32_t parent, int32_t depth,
                 const std::vector<std::string>& names);

// The strings of an "as" value.
std::vector<std::string> strings(GVariant* as);

}  // namespace vantorel::tray_icon::dbusmenu
