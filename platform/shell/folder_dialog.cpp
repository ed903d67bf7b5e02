/*
 * Asks the user for a folder by trying three ways in turn: the desktop portal over D-Bus, then
 * zenity, then kdialog. Each way returns a FolderAnswer whose kind decides whether the search
 * stops or goes on. The portal way subscribes to the response signal, sends the request and then
 * turns its own main context until a callback marks the shared Wait as done. Paths from either
 * route pass through clean_folder_path before they are returned. Lifetimes matter here: the
 * callbacks hold a raw pointer to Wait, so the connection is closed and its callbacks drained
 * before Wait goes.
 */
#include "platform/shell/folder_dialog.hpp"

#include "core/log.hpp"

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>

namespace vantorel::shell {
namespace {

const log::ModuleLogger logger{"vantorel_platform::shell"};

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
// Limits the short bus queries; the dialog request itself has no time limit.
constexpr int kCallTimeoutMs = 5000;

// Owns one GLib pointer and frees it with `Free`. out() lends the inner pointer for a call to fill
// and does not free an earlier value, so use it only while the holder is empty.
template <class T, void (*Free)(T*)>
struct GPtr {
    T* p = nullptr;
    GPtr() = default;
    explicit GPtr(T* v) : p(v) {}
    ~GPtr() {
        if (p) Free(p);
    }
    GPtr(const GPtr&) = delete;
    GPtr& operator=(const GPtr&) = delete;
    T* get() const { return p; }
    T** out() { return &p; }
};
void free_error(GError* e) { g_error_free(e); }
void free_variant(GVariant* v) { g_variant_unref(v); }
void free_chars(gchar* s) { g_free(s); }
using ErrorPtr = GPtr<GError, free_error>;
using VariantPtr = GPtr<GVariant, free_variant>;
using CharsPtr = GPtr<gchar, free_chars>;

// The thread's own main context for as long as the dialog runs.
class ThreadContext {
public:
    // Callbacks of asynchronous calls and signal subscriptions go to the context that is the
    // thread's default when they are set up. It must therefore be pushed before the connection is
    // used.
    ThreadContext() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }
    // The pop must happen on the thread that did the push.
    ~ThreadContext() {
        g_main_context_pop_thread_default(ctx_);
        // Let pending callbacks of the closed connection run out.
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        g_main_context_unref(ctx_);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    GMainContext* get() const { return ctx_; }

private:
    GMainContext* ctx_;
};

// A private connection to the session bus, closed at the end of the dialog.
class Connection {
public:
    // Any failure leaves conn_ null, which callers test through get(). The connection is not the
    // process-wide shared one, so closing it cannot disturb other users of the bus.
    Connection() {
        ErrorPtr error;
        CharsPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!address.get()) return;
        conn_ = g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out());
        // Losing the bus must not end the process.
        if (conn_) g_dbus_connection_set_exit_on_close(conn_, FALSE);
    }
    ~Connection() {
        // Subscriptions exist only on a live connection, so with a null conn_ this loop has
        // nothing to do. They go first, because their handlers point at a Wait that may already be
        // gone.
        for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(conn_, id);
        if (conn_) {
            g_dbus_connection_close_sync(conn_, nullptr, nullptr);
            g_object_unref(conn_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    GDBusConnection* get() const { return conn_; }
    void subscribed(guint id) { subscriptions_.push_back(id); }

private:
    GDBusConnection* conn_ = nullptr;
    std::vector<guint> subscriptions_;
};

// What the signal handlers and the call's reply share with the wait.
struct Wait {
    // Ends the wait loop once set. The callbacks run from iterations of the dialog thread's own
    // context, so these fields need no lock.
    bool done = false;
    // Preset to no_choice, so a wait that ends without an answer counts as no folder picked and
    // not as unavailable.
    FolderAnswer answer{FolderAnswer::no_choice, {}};
    // The request object whose Response counts; on_reply may replace it.
    std::string request_path;
    Connection* connection = nullptr;
    // The portal's unique bus name, used to accept Response signals from that sender alone.
    std::string portal_owner;
};

FolderAnswer answer_from_results(guint32 code, GVariant* results) {
    if (code != 0) return {FolderAnswer::no_choice, {}};
    const gchar** uris = nullptr;
    // "^a&s" allocates the array but borrows its strings from `results`. So g_free on the array is
    // enough, and uris[0] must be read before `results` is released.
    if (!g_variant_lookup(results, "uris", "^a&s", &uris) || uris == nullptr || uris[0] == nullptr) {
        g_free(uris);
        return {FolderAnswer::no_choice, {}};
    }
    CharsPtr path(g_filename_from_uri(uris[0], nullptr, nullptr));
    g_free(uris);
    if (!path.get()) return {FolderAnswer::no_choice, {}};
    auto clean = clean_folder_path(path.get());
    if (!clean) {
        logger()->warn("the chosen folder's name is not valid text; it was not taken");
        return {FolderAnswer::no_choice, {}};
    }
    return {FolderAnswer::chosen, *clean};
}

void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    // Signals for another path are ignored, including the first path once on_reply has switched to
    // a different one.
    if (wait->done || wait->request_path != path) return;
    // g_variant_get requires a matching type, so the shape is checked before unpacking.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    // "@a{sv}" hands out a new reference, which must be dropped here.
    VariantPtr owned(results);
    wait->answer = answer_from_results(code, results);
    wait->done = true;
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
    // "&s" borrows from `params`, so the three names are valid only during this callback.
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // The portal went away mid-dialog: no answer will come.
    if (g_strcmp0(name, kPortalName) == 0 && (new_owner == nullptr || new_owner[0] == '\0')) {
        wait->answer = {FolderAnswer::no_choice, {}};
        wait->done = true;
    }
}

// Passes `wait` as raw user data, so it must stay alive until the subscription is removed or the
// context is no longer run. Recording the id lets the Connection unsubscribe at its end.
guint subscribe_response(Wait& wait, const std::string& path) {
    const guint id = g_dbus_connection_signal_subscribe(
        wait.connection->get(), wait.portal_owner.c_str(), "org.freedesktop.portal.Request", "Response",
        path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_response, &wait, nullptr);
    wait.connection->subscribed(id);
    return id;
}

void on_reply(GObject* source, GAsyncResult* res, gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    ErrorPtr error;
    // The finish call comes before the `done` check because the result has to be collected in
    // either case. When the connection is closed after an answer, the pending call fails and lands
    // here, and the check then keeps it from logging a warning or changing the answer.
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
    if (wait->done) return;
    if (!reply.get()) {
        logger()->warn("the folder dialog could not be shown: {}", error.get() ? error.get()->message : "");
        wait->answer = {FolderAnswer::no_choice, {}};
        wait->done = true;
        return;
    }
    const gchar* handle = nullptr;
    // A good reply carries only the request's path, not the folder; that comes later with the
    // Response signal. The handle is borrowed from the reply and copied on assignment.
    g_variant_get(reply.get(), "(&o)", &handle);
    // Portals older than the request-path rule answer on a path of their own.
    if (handle != nullptr && wait->request_path != handle) {
        wait->request_path = handle;
        subscribe_response(*wait, wait->request_path);
    }
}

// The counter keeps tokens apart within the process, even across threads. The result, such as
// "vantorel0_48213", has only letters, digits and an underscore, as an element of an object path
// requires.
std::string handle_token() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return "vantorel" + std::to_string(counter.fetch_add(1)) + "_" + std::to_string(rd() % 1000000u);
}

}  // namespace

// "/home/u//" becomes "/home/u", while "/" stays as it is because the loop keeps at least one
// character. Dropping an ASCII slash cannot break the UTF-8 checked before it.
std::optional<std::string> clean_folder_path(std::string_view path) {
    std::string p(path);
    if (p.empty() || p.front() != '/') return std::nullopt;
    if (p.find('\0') != std::string::npos) return std::nullopt;
    if (!g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr)) return std::nullopt;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Every `return {}` here yields the default kind, unavailable, and so lets pick_folder try the
// next way. Once the request is sent, the outcome is chosen or no_choice.
FolderAnswer portal_pick_folder(const std::string& title) {
    // Declared before the connection so that it is destroyed after it, and its final drain can run
    // what the close left behind.
    ThreadContext context;
    Connection connection;
    if (!connection.get()) return {};
    GDBusConnection* conn = connection.get();

    // The portal must be there and speak FileChooser 3 (directories).
    ErrorPtr error;
    VariantPtr version(g_dbus_connection_call_sync(
        conn, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kFileChooser, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, error.out()));
    if (!version.get()) return {};
    GVariant* boxed = nullptr;
    // Properties.Get returns the value boxed in a variant; unboxing gives a new reference, which
    // `inner` owns.
    g_variant_get(version.get(), "(v)", &boxed);
    VariantPtr inner(boxed);
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32) || g_variant_get_uint32(inner.get()) < 3) {
        return {};
    }
    // Asked after the version query, because that call may have made the bus start the portal.
    VariantPtr owner(g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetNameOwner",
                                                 g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
    if (!owner.get()) return {};

    // Declared after the connection, so it is destroyed first. That is why the close and the drain
    // at the end are done by hand and not left to the destructors.
    Wait wait;
    wait.connection = &connection;
    const gchar* owner_name = nullptr;
    g_variant_get(owner.get(), "(&s)", &owner_name);
    wait.portal_owner = owner_name;

    // The request's path is known before the call: subscribe first, so an
    // answer that comes before the call's reply is not lost.
    const gchar* unique = g_dbus_connection_get_unique_name(conn);
    std::string sender = unique != nullptr ? unique : "";
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    const std::string token = handle_token();
    wait.request_path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    subscribe_response(wait, wait.request_path);
    // The bus filters on the first argument, so only changes of the portal's own name arrive.
    connection.subscribed(g_dbus_connection_signal_subscribe(conn, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                             "NameOwnerChanged", "/org/freedesktop/DBus",
                                                             kPortalName, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed,
                                                             &wait, nullptr));

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Must be the same token as in request_path, or the early subscription listens on the wrong
    // path.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
    // The empty first string means no parent window. G_MAXINT turns the timeout off for this call.
    // Building the parameters ends the option builder, so it needs no cleanup.
    g_dbus_connection_call(conn, kPortalName, kPortalPath, kFileChooser, "OpenFile",
                           g_variant_new("(ssa{sv})", "", title.c_str(), &options), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, on_reply, &wait);
    // The name could have gone between the owner query and the watch.
    VariantPtr has(g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "NameHasOwner",
                                               g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(b)"),
                                               G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
    // If this query itself fails, the wait goes on; only a clear "no owner" ends it, with the
    // preset no_choice.
    if (has.get()) {
        gboolean present = FALSE;
        g_variant_get(has.get(), "(b)", &present);
        if (!present) wait.done = true;
    }
    while (!wait.done) g_main_context_iteration(context.get(), TRUE);
    // The reply may still be on its way; its callback must not see `wait`
    // gone: closing the connection first makes it finish with an error,
    // which the context's drain runs while `wait` still exists.
    FolderAnswer answer = wait.answer;
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    return answer;
}

// Runs the program directly with its argument list, so no shell interprets the title. A program
// that cannot be started gives unavailable; one that ran but exited with an error gives no_choice,
// which also stops the search.
FolderAnswer command_pick_folder(const std::vector<std::string>& argv) {
    std::vector<gchar*> args;
    // The pointers borrow from `argv`, which outlives the blocking call. The list must end with a
    // null.
    for (const std::string& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    ErrorPtr error;
    const gboolean ran = g_spawn_sync(nullptr, args.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, &out, nullptr, &status, error.out());
    CharsPtr output(out);
    if (!ran) return {};  // not installed, or it could not start
    if (!g_spawn_check_wait_status(status, nullptr)) return {FolderAnswer::no_choice, {}};
    // The dialog prints the path with a line end: "/home/u/Pics\n" becomes "/home/u/Pics".
    std::string text = output.get() ? output.get() : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return {FolderAnswer::no_choice, {}};
    auto clean = clean_folder_path(text);
    if (!clean) {
        logger()->warn("the chosen folder's name is not valid text; it was not taken");
        return {FolderAnswer::no_choice, {}};
    }
    return {FolderAnswer::chosen, *clean};
}

// The title is joined to its option in a single argument, so a title that starts with dashes is
// not read as another option.
std::vector<std::string> zenity_argv(const std::string& title) {
    return {"zenity", "--file-selection", "--directory", "--title=" + title};
}

std::vector<std::string> kdialog_argv(const std::string& title) {
    return {"kdialog", "--title", title, "--getexistingdirectory"};
}

// Only unavailable moves on to the next way. A user who cancels the portal dialog is therefore not
// shown a second one from zenity.
std::optional<std::string> pick_folder(const std::string& title) {
    // std::function gives the three lambdas one common type for the list. Capturing `title` by
    // reference works because each is called within this loop.
    for (const auto& ask : {std::function<FolderAnswer()>([&] { return portal_pick_folder(title); }),
                            std::function<FolderAnswer()>([&] { return command_pick_folder(zenity_argv(title)); }),
                            std::function<FolderAnswer()>([&] { return command_pick_folder(kdialog_argv(title)); })}) {
        const FolderAnswer answer = ask();
        if (answer.kind == FolderAnswer::chosen) return answer.path;
        if (answer.kind == FolderAnswer::no_choice) return std::nullopt;
    }
    logger()->warn("no folder dialog is available (no desktop portal, zenity or kdialog)");
    return std::nullopt;
}

}  // namespace vantorel::shell
