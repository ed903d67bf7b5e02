// A notification-area icon with a menu, in the form Linux desktops show
// them: a StatusNotifierItem (org.kde.StatusNotifierItem) registered with
// the session's org.kde.StatusNotifierWatcher, its menu exported as
// com.canonical.dbusmenu.
//
// Everything runs on one thread: the one that starts the item, whose
// thread-default main context receives every call and signal. The item uses
// a private connection to the session bus, never the process's shared one,
// and no call it makes starts a service.
#pragma once

#include "core/result.hpp"

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantorel::tray_icon {

// One entry of the menu: a separator, or an item with a label (an
// underscore marks a mnemonic, "__" shows one underscore).
struct MenuEntry {
    bool separator = false;
    std::string label;
    bool enabled = true;
};

// One icon picture: ARGB32 pixels in network byte order, row by row.
struct Pixmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> argb;
};

// Straight-alpha RGBA pixels turned into a Pixmap.
Pixmap pixmap_from_rgba(std::span<const uint8_t> rgba, int32_t width, int32_t height);

struct ItemSpec {
    std::string id;     // the item's Id
    std::string title;  // its Title and tooltip title
    Pixmap icon;
    std::vector<MenuEntry> menu;
};

// Called on the item's thread.
struct ItemHandlers {
    std::function<void()> activate;                 // the icon's primary click
    std::function<void(size_t entry)> menu_clicked;  // an enabled item was chosen
    std::function<void()> watcher_gone;             // no watcher shows the item any more
    std::function<void()> registered_again;         // a new watcher took the item
};

// The session bus's address, without starting a bus: from
// DBUS_SESSION_BUS_ADDRESS, else the socket XDG_RUNTIME_DIR/bus when it
// exists.
Result<std::string> session_bus_address();

class StatusNotifier {
public:
    // Connects, exports the item and its menu, and registers it with the
    // watcher, iterating the calling thread's thread-default context (which
    // must be `context`) until done or `deadline`. Fails when there is no
    // session bus, no watcher, or a watcher that shows no host.
    static Result<std::unique_ptr<StatusNotifier>> start(GMainContext* context, ItemSpec spec, ItemHandlers handlers,
                                                         std::chrono::steady_clock::time_point deadline);
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    // Sets an entry's label; tells the host only when it changed.
    void set_label(size_t entry, const std::string& label);
    // Whether a watcher holds the item now.
    bool registered() const;
    // The bus name the item is known by.
    const std::string& bus_name() const;
    // Takes the item off the bus (its name released, the objects gone) and
    // sends everything still queued, within `limit`. The item is inert
    // afterwards.
    void withdraw(std::chrono::milliseconds limit);

    struct Impl;

private:
    explicit StatusNotifier(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::tray_icon
