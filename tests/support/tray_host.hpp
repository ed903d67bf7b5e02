// The desktop's side of a tray icon, played by a test on a private bus: a
// StatusNotifierWatcher (with or without a host, or one that never answers)
// and a host that reads an item and its menu and clicks them.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::testing {

class FakeWatcher {
public:
    enum class Mode {
        with_host,     // a panel shows items
        without_host,  // the watcher runs, no panel shows anything
        silent,        // owns the name and never answers a call
    };

    // Owns org.kde.StatusNotifierWatcher on the bus once this returns.
    // Throws std::runtime_error when it cannot.
    FakeWatcher(const std::string& bus_address, Mode mode);
    // Gives the name up (the panel went away).
    ~FakeWatcher();
    FakeWatcher(const FakeWatcher&) = delete;
    FakeWatcher& operator=(const FakeWatcher&) = delete;

    // Menu entry ids named by the items' ItemsPropertiesUpdated signals so
    // far, one per change, in order.
    std::vector<int32_t> updated_entries() const;

    // The bus names of the items registered so far, in order.
    std::vector<std::string> items() const;
    bool wait_items(size_t count, std::chrono::milliseconds limit) const;

private:
    void run(const std::string& address);
    static void on_updated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data);
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);

    Mode mode_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
    std::vector<int32_t> updated_;
    std::vector<GDBusMethodInvocation*> unanswered_;  // silent mode; the thread's only
    GMainContext* context_ = nullptr;
    bool ready_ = false;
    std::string failure_;
};

// One menu entry as GetLayout gives it.
struct HostEntry {
    int32_t id = 0;
    std::string type;  // "separator" or empty
    std::string label;
    std::optional<bool> enabled;
};

// A host's connection: reads the item's properties and the menu, clicks.
class TrayHost {
public:
    // Throws std::runtime_error when the bus cannot be reached.
    explicit TrayHost(const std::string& bus_address);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // A property of the item at `service` (org.kde.StatusNotifierItem), or
    // nullptr; the caller unrefs it.
    GVariant* item_property(const std::string& service, const std::string& name);
    // The root's children, or nothing when the call failed.
    std::optional<std::vector<HostEntry>> layout(const std::string& service);
    // The menu's "clicked" event on an item id.
    bool click(const std::string& service, int32_t id);
    // A left click on the icon.
    bool activate(const std::string& service);
    bool has_owner(const std::string& name);

    // Polls the layout until `label` is the label of entry `index`.
    bool wait_label(const std::string& service, size_t index, const std::string& label,
                    std::chrono::milliseconds limit);

private:
    GDBusConnection* connection_ = nullptr;
};

}  // namespace vantorel::testing
