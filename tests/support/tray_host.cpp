/*
 * Plays both sides of a desktop tray on a test bus. FakeWatcher owns the StatusNotifierWatcher
 * name and serves it from its own thread and GLib main context: run() sets up, loops and tears
 * down, while on_call and on_updated run inside that loop. The lists they fill are read by the
 * test under mutex_. TrayHost is the asking side: its methods make blocking calls over a separate
 * connection to an item and its menu, and turn a failed call into null, an empty optional or
 * false.
 */
#include "tests/support/tray_host.hpp"

#include <stdexcept>

namespace vantorel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

GDBusConnection* connect_to(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        std::string why = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot reach the test bus: " + why);
    }
    // With exit-on-close set, GLib ends the whole process when the bus goes away, which a test
    // that stops its bus would not survive.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

// Blocks for up to 5000 ms and gives null for an error, a timeout or a reply of another type than
// asked for; a null reply type accepts whatever comes. Floating parameters are taken over by the
// call. The caller must unref the reply. Without auto-start, the bus does not launch a missing
// service.
GVariant* call(GDBusConnection* connection, const std::string& service, const char* path, const char* interface,
               const char* method, GVariant* parameters, const GVariantType* reply) {
    return g_dbus_connection_call_sync(connection, service.c_str(), path, interface, method, parameters, reply,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
}

}  // namespace

// Returns once run() has set ready_, which is after the bus granted the name, so a test can start
// its item at once.
FakeWatcher::FakeWatcher(const std::string& bus_address, Mode mode) : mode_(mode) {
    thread_ = std::thread([this, bus_address] { run(bus_address); });
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (ready_) break;
            if (!failure_.empty()) {
                const std::string why = failure_;
                thread_.join();
                throw std::runtime_error(why);
            }
        }
        if (Clock::now() > deadline) {
            stop_ = true;
            thread_.join();
            throw std::runtime_error("the fake watcher did not start");
        }
        std::this_thread::sleep_for(5ms);
    }
}

FakeWatcher::~FakeWatcher() {
    // stop_ goes first: the loop may sleep in g_main_context_iteration, and once woken it must
    // find the flag set. context_ is read under the lock because run() clears it before it frees
    // the context.
    stop_ = true;
    {
        std::lock_guard lock(mutex_);
        if (context_ != nullptr) g_main_context_wakeup(context_);
    }
    thread_.join();
}

void FakeWatcher::run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // The object and the signal subscription deliver to the context that is the thread's default
    // when they are set up, so this push must come first. It makes on_call and on_updated run on
    // this thread.
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    guint object = 0;
    // Without a property getter in the table, GDBus hands property reads to on_call as calls on
    // org.freedesktop.DBus.Properties, which lets silent mode leave them unanswered too.
    const GDBusInterfaceVTable table{on_call, nullptr, nullptr, {}};
    try {
        connection = connect_to(address);
        GError* error = nullptr;
        // Registered before the name is claimed, so an item that reacts to the name finds the
        // object in place.
        object = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0], &table,
                                                   this, nullptr, &error);
        if (object == 0) {
            std::string why = error->message;
            g_error_free(error);
            throw std::runtime_error(why);
        }
        // A host listens to every menu it shows.
        g_dbus_connection_signal_subscribe(connection, nullptr, "com.canonical.dbusmenu", "ItemsPropertiesUpdated",
                                           nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_updated, this, nullptr);
        // Flag 4 tells the bus not to queue the request, and answer 1 means this connection is now
        // the owner. If another one holds the name, or the call fails and answer stays 0, the
        // exception below is thrown.
        GVariant* reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                               G_VARIANT_TYPE("(u)"));
        guint32 answer = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        if (answer != 1) throw std::runtime_error("cannot own org.kde.StatusNotifierWatcher");
        std::lock_guard lock(mutex_);
        context_ = context;
        ready_ = true;
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        failure_ = e.what();
    }
    if (ready_) {
        while (!stop_.load()) g_main_context_iteration(context, TRUE);
    }
    for (GDBusMethodInvocation* invocation : unanswered_) g_object_unref(invocation);
    if (connection != nullptr) {
        if (object != 0) g_dbus_connection_unregister_object(connection, object);
        // Closing gives the name up; the bus tells every item at once.
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_dbus_node_info_unref(info);
    {
        std::lock_guard lock(mutex_);
        // Cleared under the lock before the unref below, so the destructor cannot wake a freed
        // context.
        context_ = nullptr;
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

void FakeWatcher::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (self->mode_ == Mode::silent) {
        // The held reference keeps the invocation alive with no reply sent, so the caller waits
        // until its own time limit or until this connection closes.
        self->unanswered_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
        return;
    }
    const std::string m = method;
    if (g_strcmp0(interface, "org.freedesktop.DBus.Properties") == 0 && m == "Get") {
        const gchar* property = nullptr;
        g_variant_get(parameters, "(&s&s)", nullptr, &property);
        GVariant* value = nullptr;
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
            value = g_variant_new_boolean(self->mode_ == Mode::with_host);
        } else if (g_strcmp0(property, "ProtocolVersion") == 0) {
            value = g_variant_new_int32(0);
        } else if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
            std::lock_guard lock(self->mutex_);
            std::vector<const char*> names;
            // names points into items_, so the lock has to last until g_variant_new_strv has
            // copied the strings.
            for (const auto& item : self->items_) names.push_back(item.c_str());
            value = g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
        }
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s",
                                                  property);
        } else {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        }
    } else if (m == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item may give its path instead of a name; then its sender is it.
        std::string name = service[0] == '/' ? sender : service;
        {
            std::lock_guard lock(self->mutex_);
            // Duplicates are kept: an item that registers twice counts as two in wait_items.
            self->items_.push_back(name);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "RegisterStatusNotifierHost") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no %s", method);
    }
}

void FakeWatcher::on_updated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    GVariantIter* updated = nullptr;
    // The signal carries changed properties and then removed ones; the second array is skipped.
    // Each pass of the loop gives a new reference in props, which has to be dropped.
    g_variant_get(parameters, "(a(ia{sv})a(ias))", &updated, nullptr);
    gint32 id = 0;
    GVariant* props = nullptr;
    std::lock_guard lock(self->mutex_);
    while (g_variant_iter_next(updated, "(i@a{sv})", &id, &props)) {
        self->updated_.push_back(id);
        g_variant_unref(props);
    }
    g_variant_iter_free(updated);
}

std::vector<int32_t> FakeWatcher::updated_entries() const {
    std::lock_guard lock(mutex_);
    return updated_;
}

std::vector<std::string> FakeWatcher::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

bool FakeWatcher::wait_items(size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    // items() takes the lock just for its copy, so the watcher's thread can add names between
    // polls. A count of 0 succeeds at once.
    while (items().size() < count) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TrayHost::TrayHost(const std::string& bus_address) : connection_(connect_to(bus_address)) {}

TrayHost::~TrayHost() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

GVariant* TrayHost::item_property(const std::string& service, const std::string& name) {
    GVariant* reply = call(connection_, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // value gets a reference of its own, so it outlives reply; the caller must unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::optional<std::vector<HostEntry>> TrayHost::layout(const std::string& service) {
    // Parent 0 is the menu's root, depth -1 asks for the whole tree and the empty list for every
    // property. No answer gives an empty optional, a menu without entries an empty vector.
    GVariant* reply = call(connection_, service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                           G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (reply == nullptr) return std::nullopt;
    std::vector<HostEntry> out;
    // Child 0 of the reply is the layout's revision; child 1 is the root node, made of id,
    // properties and children.
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Children come boxed as variants. Only this top level is read; an entry's own children
        // are passed over.
        GVariant* child = g_variant_get_variant(boxed);
        HostEntry entry;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &entry.id, &props, nullptr);
        const gchar* text = nullptr;
        // A property left out by the menu keeps HostEntry's default. text points into props, so it
        // is used before the unref below.
        if (g_variant_lookup(props, "type", "&s", &text)) entry.type = text;
        if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
        gboolean enabled = FALSE;
        if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled != FALSE;
        out.push_back(entry);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
}

bool TrayHost::click(const std::string& service, int32_t id) {
    // A reply means the item answered the call, not that the action behind the entry has finished.
    GVariant* reply = call(connection_, service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

bool TrayHost::activate(const std::string& service) {
    GVariant* reply = call(connection_, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 0, 0), nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

bool TrayHost::has_owner(const std::string& name) {
    GVariant* reply = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"));
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

bool TrayHost::wait_label(const std::string& service, size_t index, const std::string& label,
                          std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Fetched anew on each pass; a failed call or a menu too short for index counts as not
        // yet. The time is checked after the call, so even with a limit of 1 s a silent item can
        // hold this for about 5 s.
        auto entries = layout(service);
        if (entries && index < entries->size() && (*entries)[index].label == label) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace vantorel::testing
