/*
 * Hands files, folders and web addresses to the desktop through GIO, and moves files to the trash.
 * The opening functions check their input and build addresses on the caller's thread, then do the
 * launch on a detached thread. Their Status therefore covers bad input and a thread that could not
 * start; a launch that fails later is only logged. Trashing runs on the caller's thread and
 * returns its real outcome.
 */
#include "platform/shell/desktop.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

#include <gio/gio.h>

#include <memory>
#include <thread>

namespace vantorel::shell {
namespace {

namespace fs = std::filesystem;

const log::ModuleLogger logger{"vantorel_platform::shell"};

// How long the file manager may take to answer ShowItems before the folder
// is opened instead.
constexpr int kShowItemsTimeoutMs = 3000;

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorRef = std::unique_ptr<GError, GErrorDeleter>;

struct GObjectDeleter {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter>;

Result<std::string> file_uri(const fs::path& path) {
    if (!path.is_absolute()) return Error("not an absolute path: " + path.string());
    GError* raw = nullptr;
    GText uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    GErrorRef error(raw);
    if (!uri) return Error(error ? error->message : "cannot make a file address").context(path.string());
    return std::string(uri.get());
}

// Launching may start a program or wait on the bus: never on the caller's
// thread. A thread that cannot be started runs nothing; nothing escapes.
template <class Body>
Status on_short_thread(Body body) {
    try {
        // The thread is detached, so the body must own all it uses; callers capture strings by
        // value. The inner catch is needed because an exception leaving a thread function ends the
        // process.
        std::thread([body = std::move(body)]() mutable {
            try {
                body();
            } catch (...) {
            }
        }).detach();
    } catch (const std::exception& e) {
        return Error(std::string("cannot start a thread: ") + e.what());
    }
    return {};
}

bool launch_now(const std::string& uri) {
    GError* raw = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
    GErrorRef error(raw);
    if (!ok) logger()->warn("could not open {}: {}", uri, text::escape_control(error ? error->message : "?"));
    return ok;
}

// False means that there is no session bus, or that the call failed or timed out; the caller then
// opens the folder instead.
bool show_items_now(const std::string& uri) {
    GError* raw = nullptr;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorRef bus_error(raw);
    if (!bus) return false;
    const gchar* uris[] = {uri.c_str(), nullptr};
    // GLib expects the error location to be null on entry.
    raw = nullptr;
    // "(^ass)" builds an array of strings from the null-terminated list, followed by one string,
    // here empty. The call takes over the floating variant, so only the reply needs an unref.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
        nullptr, &raw);
    GErrorRef call_error(raw);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

Status open_path(const fs::path& path) {
    auto uri = file_uri(path);
    if (!uri) return std::move(uri).error();
    return on_short_thread([uri = std::move(*uri)] { launch_now(uri); });
}

Status open_uri(const std::string& uri) {
    // The match is case-sensitive and keeps other schemes, such as file:, from reaching the
    // launcher.
    if (!uri.starts_with("https://") && !uri.starts_with("http://")) return Error("not a web address: " + uri);
    return on_short_thread([uri] { launch_now(uri); });
}

Status show_in_folder(const fs::path& file) {
    auto uri = file_uri(file);
    if (!uri) return std::move(uri).error();
    auto folder = file_uri(file.parent_path());
    if (!folder) return std::move(folder).error();
    return on_short_thread([uri = std::move(*uri), folder = std::move(*folder)] {
        if (!show_items_now(uri)) launch_now(folder);
    });
}

Status move_to_trash(const fs::path& file) {
    GRef<GFile> gfile(g_file_new_for_path(file.c_str()));
    GError* raw = nullptr;
    // Blocks until the move has ended.
    const bool ok = g_file_trash(gfile.get(), nullptr, &raw);
    GErrorRef error(raw);
    if (!ok) return Error(error ? error->message : "the trash refused the file");
    return {};
}

}  // namespace vantorel::shell
