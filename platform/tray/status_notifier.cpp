/*
 * Shows an icon with a menu in the desktop's tray by exporting two D-Bus objects on a private
 * connection and registering a bus name with the StatusNotifierWatcher. StatusNotifier::start
 * takes these steps in order and runs the given GMainContext itself while it waits, under one
 * shared deadline. Afterwards the caller keeps that context running, since property reads, clicks
 * and watcher changes arrive there as callbacks holding a raw Impl pointer. `registered` follows
 * the watcher and `withdrawn` silences the callbacks. Nothing here is locked, so set_label and
 * withdraw belong on the thread that runs the context.
 */
#include "platform/tray/status_notifier.hpp"

#include "platform/tray/dbus_menu.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fmt/format.h>

namespace vantorel::tray_icon {
namespace {

using Clock = std::chrono::steady_clock;

// Serves as the watcher's bus name and as its interface name alike.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The watcher is given only a bus name, so the item has to sit at the path that hosts look for by
// convention.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// Every property declared here needs an answer in item_property. None of the methods has an out
// argument, which is why item_call can answer them all with an empty reply.
const char* const kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Drops one full reference, so a floating value has to be sunk before a VariantPtr takes it.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Milliseconds until the deadline, kept within 1 to 60000: 2.7 ms left gives 2, a passed deadline
// gives 1 and 90 s gives 60000. The lower bound matters because GDBus reads a time-out of -1 as
// its own default, not as "no time left".
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 60'000));
}

// One asynchronous answer, filled on the context that made the request. The
// request keeps its own reference, so an answer that comes after the waiter
// gave up lands here harmlessly.
struct Pending {
    ~Pending() {
        if (result) g_object_unref(result);
    }
    bool done = false;
    // Holds a reference of its own, taken in on_ready, because GIO lets go of the result once the
    // callback returns while the waiter finishes the call later.
    GAsyncResult* result = nullptr;
};

// Runs once per request. `data` is a heap copy of the shared_ptr, made when the request was sent,
// and deleting it here gives up the request's share of the Pending.
void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<std::shared_ptr<Pending>*>(data);
    (*pending)->result = G_ASYNC_RESULT(g_object_ref(result));
    (*pending)->done = true;
    delete pending;
}

// Has nothing to do: that the timer fires is enough to make the blocking iteration in wait()
// return.
gboolean wake(gpointer) { return G_SOURCE_REMOVE; }

// Runs the context until the answer came or the deadline passed.
bool wait(GMainContext* context, const Pending& pending, Clock::time_point deadline) {
    // `done` is looked at before the clock, so an answer that came in the last iteration still
    // counts after the deadline. Other sources on the context run here too, so a callback of the
    // exported objects can come while start() is still waiting.
    while (!pending.done) {
        if (Clock::now() >= deadline) return false;
        // Without a timer the blocking iteration could sleep past the deadline when nothing else
        // happens. For a deadline more than a minute away the timer fires early and the loop goes
        // round again.
        GSource* timer = g_timeout_source_new(static_cast<guint>(remaining_ms(deadline)));
        g_source_set_callback(timer, wake, nullptr, nullptr);
        g_source_attach(timer, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    return true;
}

// Cuts the "GDBus.Error:<name>: " prefix off in place, leaving the text that the other side sent.
std::string remote_text(GError* error) {
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message;
}

bool no_such_name(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// The first code is the local time-out of the call, the other two are errors that come as D-Bus
// replies.
bool timed_out(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// How a call that got no answer reports it.
constexpr const char* kTimedOut = "timed out";
// watcher_failed() in start() recognises these two by comparing the message text, so call() has to
// return them with no context added.
constexpr const char* kNoOwner = "no owner";

// No icon, or one without bytes, becomes an empty array, which tells the host that there is no
// picture. The result is floating, so it can go straight into another GVariant or back to GDBus.
GVariant* pixmaps(const Pixmap* icon) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (icon != nullptr && !icon->argb.empty()) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon->argb.data(), icon->argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", icon->width, icon->height, bytes);
    }
    return g_variant_builder_end(&builder);
}

// Goes up for each item started in this process, which keeps the names of several items apart
// where the process id is the same.
std::atomic<unsigned> next_item_number{1};

}  // namespace

// Moves alpha to the front, the byte order that IconPixmap wants: the pixel 10 20 30 FF becomes FF
// 10 20 30. Too short an input gives an empty Pixmap (2 x 2 needs 16 bytes), and bytes beyond the
// needed count are ignored.
Pixmap pixmap_from_rgba(std::span<const uint8_t> rgba, int32_t width, int32_t height) {
    Pixmap out{width, height, {}};
    // Widened before multiplying, so large sides do not overflow int32_t. A negative side counts
    // as 0, which leaves no bytes and so no picture.
    const size_t count = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    if (rgba.size() < count * 4) return Pixmap{};
    out.argb.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        out.argb[i * 4 + 0] = rgba[i * 4 + 3];
        out.argb[i * 4 + 1] = rgba[i * 4 + 0];
        out.argb[i * 4 + 2] = rgba[i * 4 + 1];
        out.argb[i * 4 + 3] = rgba[i * 4 + 2];
    }
    return out;
}

Result<std::string> session_bus_address() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as missing, and the socket below is tried instead.
    bool found = env != nullptr && *env != '\0';
    if (!found) {
        // GLib would go on to start a bus of its own (dbus-launch); a tray
        // icon is not worth a new session bus nobody else would see.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat st{};
        found = runtime != nullptr && *runtime != '\0' &&
                ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    if (!found) return Error("no session bus");
    GError* raw = nullptr;
    // The checks above only decide whether to ask; the address itself comes from GLib.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (address == nullptr) return Error(error ? error->message : "unknown error").context("no session bus");
    std::string out(address);
    g_free(address);
    return out;
}

struct StatusNotifier::Impl {
    // The order matters: the objects and the watch hold a raw pointer to this Impl, so they go
    // first, and the "closed" handler goes before the close that would set it off. It also cleans
    // up after a start() that failed halfway, where the null and 0 members mark what was never
    // made.
    ~Impl() {
        unexport();
        if (connection != nullptr) {
            if (closed_handler != 0) g_signal_handler_disconnect(connection, closed_handler);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (item_info != nullptr) g_dbus_node_info_unref(item_info);
        if (menu_info != nullptr) g_dbus_node_info_unref(menu_info);
    }

    void unexport() {
        if (connection == nullptr) return;
        if (watch != 0) g_dbus_connection_signal_unsubscribe(connection, watch);
        if (item_id != 0) g_dbus_connection_unregister_object(connection, item_id);
        if (menu_id != 0) g_dbus_connection_unregister_object(connection, menu_id);
        // Zeroed so that the destructor, coming after withdraw(), finds nothing left to undo.
        watch = item_id = menu_id = 0;
    }

    // Asks a new watcher to show the item; its answer comes later, on the
    // context.
    void register_again();

    // Borrowed without a reference; only start() uses it, to wait for answers.
    GMainContext* context = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* item_info = nullptr;
    GDBusNodeInfo* menu_info = nullptr;
    // 0 means not held, as GLib gives no valid id of 0.
    guint item_id = 0, menu_id = 0, watch = 0;
    gulong closed_handler = 0;
    // set_label changes labels in here, but the number of menu entries stays the same, so the ids
    // the host knows keep naming the same entries.
    ItemSpec spec;
    ItemHandlers handlers;
    std::string name;
    // True while a watcher has accepted the item. It also guards watcher_gone: whichever of
    // on_watcher_owner and on_closed comes first clears it, and the other then stays silent.
    bool registered = false;
    // Set once by withdraw() and not cleared again; the callbacks check it before they call a
    // handler.
    bool withdrawn = false;
    // Stays 1, because a new label is told through ItemsPropertiesUpdated and the layout keeps its
    // shape.
    uint32_t revision = 1;
    // Answers that arrive after the item is gone find this expired.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

namespace {

using Impl = StatusNotifier::Impl;

// A later watcher's answer to the item's registration.
struct Reregistration {
    std::weak_ptr<int> alive;
    // A raw pointer, to be followed only after `alive` was found not to have expired.
    Impl* impl;
};

void on_registered_again(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reregistration> re(static_cast<Reregistration*>(data));
    GError* raw = nullptr;
    // Finished even when the Impl is gone, as the reply or the error still has to be collected and
    // freed. The connection comes from `source` because impl->connection may no longer exist.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    ErrorPtr error(raw);
    if (reply != nullptr) g_variant_unref(reply);
    // A refusal or a time-out ends here too: `registered` keeps its value and no handler is told.
    if (re->alive.expired() || reply == nullptr) return;
    Impl* impl = re->impl;
    if (impl->withdrawn) return;
    impl->registered = true;
    if (impl->handlers.registered_again) impl->handlers.registered_again();
}

// Handles NameOwnerChanged, whose arguments are the name, the old owner and the new one.
// ("org.kde.StatusNotifierWatcher", "", ":1.9") means a watcher came and the item is registered
// with it; an empty third argument means the watcher left.
void on_watcher_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    // With "&s" the pointers lead into `parameters`, so nothing is freed and they hold only during
    // this callback.
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (impl->withdrawn || g_strcmp0(name, kWatcherName) != 0) return;
    if (new_owner != nullptr && *new_owner != '\0') {
        // A new watcher (the panel restarted) knows nothing of us.
        impl->register_again();
    } else if (impl->registered) {
        // Cleared before the handler runs, so registered() already gives the new state if the
        // handler asks.
        impl->registered = false;
        if (impl->handlers.watcher_gone) impl->handlers.watcher_gone();
    }
}

// Losing the bus also means losing the watcher, whose leaving can no longer be announced, so the
// same handler is told.
void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->withdrawn || !impl->registered) return;
    impl->registered = false;
    if (impl->handlers.watcher_gone) impl->handlers.watcher_gone();
}

// Answers one property read by the host. The value goes back floating for GDBus to take over; a
// null return must come with `error` set.
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                        gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const std::string p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(impl->spec.id.c_str());
    if (p == "Title") return g_variant_new_string(impl->spec.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps(&impl->spec.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps(nullptr);
    if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
        p == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (p == "ToolTip") {
        // The fields are an icon name, pictures, a title and a text; only the title is filled.
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), impl->spec.title.c_str(), "");
    }
    // Tells the host that a plain click means Activate rather than opening the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

// ContextMenu, SecondaryActivate and Scroll are answered and otherwise ignored; only Activate
// reaches a handler.
void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // After the answer: the handler may end the process.
    if (g_strcmp0(method, "Activate") == 0 && !impl->withdrawn && impl->handlers.activate) impl->handlers.activate();
}

GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                        gpointer) {
    const std::string p = property;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

// A "clicked" event on an enabled item, as the entry it names.
std::optional<size_t> clicked_entry(const Impl& impl, int32_t id, const char* event) {
    // Hosts also report events such as "hovered" or "opened", which choose nothing. Separators and
    // disabled entries are refused here as well, so this does not depend on the host holding them
    // back.
    if (g_strcmp0(event, "clicked") != 0) return std::nullopt;
    auto entry = dbusmenu::entry_of(id, impl.spec.menu.size());
    if (!entry || impl.spec.menu[*entry].separator || !impl.spec.menu[*entry].enabled) return std::nullopt;
    return entry;
}

// Each branch answers the invocation exactly once, and menu_clicked is called only after that,
// since the handler may end the process.
void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const auto& menu = impl->spec.menu;
    const std::string m = method;
    if (m == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        // strings() copies the names, so the variant can be released right after. A null tree
        // means that `parent` names no item.
        GVariant* tree = dbusmenu::layout(menu, parent, depth, dbusmenu::strings(names));
        g_variant_unref(names);
        if (tree == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d",
                                                  parent);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", impl->revision, tree));
    } else if (m == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        const auto wanted = dbusmenu::strings(names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gsize count = 0;
        // `list` points into `ids`, which therefore has to live until the loop is done.
        const auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        for (gsize i = 0; i < count; ++i) {
            // Unknown ids are left out without an error: with 3 entries, the ids 0, 2 and 9 bring
            // back properties for 0 and 2.
            if (list[i] != 0 && !dbusmenu::entry_of(list[i], menu.size())) continue;
            g_variant_builder_add(&out, "(i@a{sv})", list[i], dbusmenu::properties(menu, list[i], wanted));
        }
        g_variant_unref(ids);
        g_variant_unref(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        // properties() returns a floating value; sinking it gives the full reference that
        // VariantPtr later drops.
        VariantPtr props(g_variant_ref_sink(dbusmenu::properties(menu, id, {name})));
        GVariant* value = g_variant_lookup_value(props.get(), name, nullptr);
        // Null for an unknown id as well as for a property the item lacks, such as the label of a
        // separator.
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no property %s on item %d", name, id);
            return;
        }
        // The "(v)" tuple takes its own reference to `value`, so the one from the lookup is still
        // ours to drop.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (m == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        // Worked out before the reply, which gives the invocation away, while `event` still points
        // into its parameters.
        const auto entry = clicked_entry(*impl, id, event);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (entry && !impl->withdrawn && impl->handlers.menu_clicked) impl->handlers.menu_clicked(*entry);
    } else if (m == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        // Clicks are collected first, so the one reply for the whole group goes out before a
        // handler runs.
        std::vector<size_t> chosen;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* event = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            // Only ids that name no item are reported back. With 3 entries, clicks on 2 and 7 give
            // the error list [7] and choose entry 1; a click on a separator is dropped silently.
            if (id != 0 && !dbusmenu::entry_of(id, menu.size())) {
                g_variant_builder_add(&errors, "i", id);
            } else if (auto entry = clicked_entry(*impl, id, event)) {
                chosen.push_back(*entry);
            }
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (size_t entry : chosen) {
            // Checked again for each click, because a handler may have withdrawn the item, and the
            // remaining clicks are then skipped.
            if (!impl->withdrawn && impl->handlers.menu_clicked) impl->handlers.menu_clicked(entry);
        }
    } else if (m == "AboutToShow") {
        // FALSE since the menu is not filled on opening: the layout the host has read still holds.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        // An empty array has no child to take its type from, so the type is given outright.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
    }
}

// There is no setter in either table, as both interfaces declare their properties read-only.
const GDBusInterfaceVTable kItemTable{item_call, item_property, nullptr, {}};
const GDBusInterfaceVTable kMenuTable{menu_call, menu_property, nullptr, {}};

// A method call on the bus, answered or not by the deadline.
Result<VariantPtr> call(Impl& impl, const char* destination, const char* path, const char* interface,
                        const char* method, GVariant* parameters, const GVariantType* reply_type,
                        Clock::time_point deadline) {
    // Shared by this function and the request, so whichever finishes last frees it, even when
    // wait() gives up first.
    auto pending = std::make_shared<Pending>();
    // With NO_AUTO_START a missing service comes back as an error, reported as kNoOwner, instead
    // of being launched. A floating `parameters` is taken over by the call.
    g_dbus_connection_call(impl.connection, destination, path, interface, method, parameters, reply_type,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, remaining_ms(deadline), nullptr, on_ready,
                           new std::shared_ptr<Pending>(pending));
    // The call's own time-out answers first; the margin only guards it.
    if (!wait(impl.context, *pending, deadline + std::chrono::milliseconds(500))) {
        return Error(kTimedOut);
    }
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(impl.connection, pending->result, &raw);
    if (reply == nullptr) {
        ErrorPtr error(raw);
        // Kept apart so the caller can say what it was asking.
        if (timed_out(error.get())) return Error(kTimedOut);
        if (no_such_name(error.get())) return Error(kNoOwner);
        return Error(remote_text(error.get()));
    }
    return VariantPtr(reply);
}

}  // namespace

// Runs inside a callback of the context, so it sends the request and returns instead of waiting as
// call() does. on_registered_again owns and frees `re`, whether the watcher answers or the 2000 ms
// run out.
void StatusNotifier::Impl::register_again() {
    auto* re = new Reregistration{alive, this};
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                           nullptr, on_registered_again, re);
}

StatusNotifier::StatusNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as its unique_ptr needs. Without a withdraw() before,
// closing the connection makes the bus drop the name.
StatusNotifier::~StatusNotifier() = default;

// `context` has to be the thread-default context of the calling thread: GIO delivers the answers
// there, while wait() runs only `context`. Every early return after the Impl is made destroys it,
// which undoes the steps taken so far.
Result<std::unique_ptr<StatusNotifier>> StatusNotifier::start(GMainContext* context, ItemSpec spec,
                                                              ItemHandlers handlers, Clock::time_point deadline) {
    auto address = session_bus_address();
    if (!address) return address.error();

    auto impl = std::make_unique<Impl>();
    impl->context = context;
    impl->spec = std::move(spec);
    impl->handlers = std::move(handlers);
    // For process 4321 the first item is org.kde.StatusNotifierItem-4321-1 and the next one ends
    // in -2.
    impl->name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), next_item_number.fetch_add(1));

    // A private connection: the shared session-bus singleton would bind its
    // callbacks to whichever context first asked for it.
    auto connecting = std::make_shared<Pending>();
    // Connecting by address gives a bare peer link unless the flags ask for the client's
    // authentication and for the greeting that makes it a member of the bus.
    g_dbus_connection_new_for_address(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, on_ready, new std::shared_ptr<Pending>(connecting));
    if (!wait(context, *connecting, deadline)) return Error("the session bus did not answer in time");
    GError* raw = nullptr;
    impl->connection = g_dbus_connection_new_for_address_finish(connecting->result, &raw);
    if (impl->connection == nullptr) {
        ErrorPtr error(raw);
        return Error(error->message).context("could not connect to the session bus");
    }
    // A lost bus should end in on_closed, not end the process.
    g_dbus_connection_set_exit_on_close(impl->connection, FALSE);
    impl->closed_handler = g_signal_connect(impl->connection, "closed", G_CALLBACK(on_closed), impl.get());

    impl->item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    impl->menu_info = g_dbus_node_info_new_for_xml(dbusmenu::kInterfaceXml, nullptr);
    raw = nullptr;
    // Exported before the item is registered, because a host may read the properties as soon as it
    // hears of the item.
    impl->item_id = g_dbus_connection_register_object(impl->connection, kItemPath, impl->item_info->interfaces[0],
                                                      &kItemTable, impl.get(), nullptr, &raw);
    // Tried only after the first export succeeded, so `raw` never receives a second error on top
    // of the first.
    if (impl->item_id != 0) {
        impl->menu_id = g_dbus_connection_register_object(impl->connection, kMenuPath,
                                                          impl->menu_info->interfaces[0], &kMenuTable, impl.get(),
                                                          nullptr, &raw);
    }
    if (impl->item_id == 0 || impl->menu_id == 0) {
        ErrorPtr error(raw);
        return Error(error ? error->message : "unknown error").context("could not export the tray icon");
    }
    // Subscribed before the watcher is asked anything, so a change of owner during the steps below
    // is not missed. Passing kWatcherName as the first argument to match keeps other names'
    // changes away.
    impl->watch = g_dbus_connection_signal_subscribe(impl->connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                     "NameOwnerChanged", "/org/freedesktop/DBus", kWatcherName,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_owner, impl.get(), nullptr);

    const auto watcher_failed = [](const Error& e) -> Error {
        const std::string why = e.message();
        if (why == kNoOwner) return Error("no StatusNotifierWatcher on the session bus");
        if (why == kTimedOut) return Error("the StatusNotifierWatcher did not answer in time");
        return Error(why).context("the StatusNotifierWatcher failed");
    };

    // Without a host the watcher would take the item and show it nowhere.
    auto host = call(*impl, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                     deadline);
    if (!host) return watcher_failed(host.error());
    GVariant* value = nullptr;
    g_variant_get(host->get(), "(v)", &value);
    // The variant may hold any type, and g_variant_get_boolean() requires a boolean, so anything
    // else counts as no host.
    const bool has_host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    if (!has_host) return Error("the StatusNotifierWatcher has no tray host");

    auto owned = call(*impl, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      g_variant_new("(su)", impl->name.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
                      deadline);
    if (!owned) return Error(owned.error().message()).context("could not take the name " + impl->name);
    guint32 reply = 0;
    g_variant_get(owned->get(), "(u)", &reply);
    // 1 is the bus's answer for having become the owner. As queueing was declined, other answers
    // are treated as failure.
    if (reply != 1) return Error("could not take the name " + impl->name);

    // Comes last, once the objects answer and the name is owned, since the watcher reaches the
    // item through that name.
    auto registered = call(*impl, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", impl->name.c_str()), nullptr, deadline);
    if (!registered) return watcher_failed(registered.error());
    impl->registered = true;
    return std::unique_ptr<StatusNotifier>(new StatusNotifier(std::move(impl)));
}

// An index out of range or an unchanged label does nothing, so callers may set the same text
// repeatedly without sending signals.
void StatusNotifier::set_label(size_t entry, const std::string& label) {
    Impl& impl = *impl_;
    if (entry >= impl.spec.menu.size() || impl.spec.menu[entry].label == label) return;
    // Stored before the signal is built, because properties() reads the new text from the menu.
    impl.spec.menu[entry].label = label;
    if (impl.withdrawn) return;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    // Index 2 goes out as id 3 with just its label, the same numbering that layout() uses.
    g_variant_builder_add(&updated, "(i@a{sv})", static_cast<gint32>(entry + 1),
                          dbusmenu::properties(impl.spec.menu, static_cast<gint32>(entry + 1), {"label"}));
    // Left empty, as no property goes away, but the signal's signature calls for both lists.
    GVariantBuilder removed;
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    g_dbus_connection_emit_signal(impl.connection, nullptr, kMenuPath, "com.canonical.dbusmenu",
                                  "ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})a(ias))", &updated, &removed),
                                  nullptr);
}

bool StatusNotifier::registered() const { return impl_->registered; }

// The reference is good only as long as this StatusNotifier lives.
const std::string& StatusNotifier::bus_name() const { return impl_->name; }

// Takes the item out of the tray and blocks for the bus's answer; a second call does nothing. The
// flags are set first, so a callback that still comes finds the item withdrawn and calls no
// handler.
void StatusNotifier::withdraw(std::chrono::milliseconds limit) {
    Impl& impl = *impl_;
    if (impl.withdrawn) return;
    impl.withdrawn = true;
    impl.registered = false;
    impl.unexport();
    // The watcher drops the item when its name goes; waiting for the
    // answer means the bus has seen it go.
    GVariant* reply = g_dbus_connection_call_sync(
        impl.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", impl.name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(std::max<long long>(limit.count(), 1)), nullptr, nullptr);
    // A failed or late answer is passed over: the item counts as withdrawn either way.
    if (reply != nullptr) g_variant_unref(reply);
    // Pushes out messages that are still queued, such as a last label change, in case the process
    // ends right after.
    g_dbus_connection_flush_sync(impl.connection, nullptr, nullptr);
}

}  // namespace vantorel::tray_icon
