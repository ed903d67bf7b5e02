// The folder dialog against a fake desktop portal on a private bus, a fake
// zenity first on PATH, and nothing at all.
#include "platform/shell/folder_dialog.hpp"
#include "tests/support/dbus.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/platform_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

using testing::ScopedEnv;

// Runs the folder picker against a portal that the test serves itself. The fixture points
// DBUS_SESSION_BUS_ADDRESS at a private bus, FakePortal claims the desktop portal's name there
// from its own thread, and the test then calls the picker. GDBus hands the OpenFile call to
// on_call(), which answers as the Answer says and keeps what it was asked for wait_call(). GDBus
// registers the interface from this XML, so on_call() has to unpack the argument types declared
// here.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.portal.FileChooser'>"
    "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<property name='version' type='u' access='read'/></interface></node>";

// org.freedesktop.portal.Desktop on the test's bus, on a thread and main
// context of its own, answering OpenFile as the test scripts it.
class FakePortal {
public:
    // uri and cancel send the Response signal after the method's reply, before_reply sends it
    // ahead of that reply, and silent replies but sends no signal, like a dialog left open.
    enum class Answer { uri, cancel, before_reply, silent };
    struct Call {
        std::string parent, title, token;
        bool directory = false;
        bool token_valid = false;
    };

    // Returns once run() has reported, so the picker can be called straight away. The promise also
    // makes ctx_, loop_ and conn_, set on the thread, visible to the destructor and die().
    FakePortal(std::string bus, uint32_t version, Answer answer, std::string uri = {})
        : bus_(std::move(bus)), version_(version), answer_(answer), uri_(std::move(uri)) {
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, r = std::move(ready)]() mutable { run(r); });
        if (!started.get()) throw std::runtime_error("the fake portal could not start");
    }
    ~FakePortal() {
        // The quit is queued on the portal's own context. Called directly from here it could come
        // before g_main_loop_run() and be lost, and join() would then hang.
        g_main_context_invoke(ctx_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
    }

    // The portal process ends: its connection closes and its name goes.
    void die() {
        // The close is queued on the portal's thread and die() does not wait for it. The loop
        // keeps running, so the destructor can still quit it; the second close in run() just
        // returns an ignored error.
        g_main_context_invoke(ctx_, [](gpointer self) -> gboolean {
            g_dbus_connection_close_sync(static_cast<FakePortal*>(self)->conn_, nullptr, nullptr);
            return G_SOURCE_REMOVE;
        }, this);
    }
    // Gives a copy of the recorded call, or nullopt on timeout. A call that came before the wait
    // is returned at once.
    std::optional<Call> wait_call(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return call_.has_value(); });
        return call_;
    }

private:
    void run(std::promise<bool>& ready) {
        ctx_ = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread's default at registration.
        // Without this push they would go to the global context, which nothing here runs.
        g_main_context_push_thread_default(ctx_);
        loop_ = g_main_loop_new(ctx_, FALSE);
        conn_ = g_dbus_connection_new_for_address_sync(
            bus_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool ok = conn_ != nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable{&FakePortal::on_call, &FakePortal::on_get, nullptr, {}};
        if (ok) {
            // Registered before the name is requested, so a client that finds the name also finds
            // the object.
            ok = g_dbus_connection_register_object(conn_, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                   &vtable, this, nullptr, nullptr) != 0;
        }
        if (ok) {
            GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                      nullptr);
            ok = r != nullptr;
            if (r) g_variant_unref(r);
        }
        ready.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        g_dbus_node_info_unref(node);
        if (conn_) {
            g_dbus_connection_close_sync(conn_, nullptr, nullptr);
            g_object_unref(conn_);
        }
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx_);
        g_main_context_unref(ctx_);
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer self) {
        if (g_strcmp0(name, "version") != 0) return nullptr;
        return g_variant_new_uint32(static_cast<FakePortal*>(self)->version_);
    }

    // Cancel gives code 1 with empty results; the other answers give code 0 and a one-entry uris
    // list. The signal is addressed to the caller alone.
    void respond(const gchar* sender, const std::string& path) {
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        guint32 code = 1;
        if (answer_ != Answer::cancel) {
            code = 0;
            const gchar* uris[] = {uri_.c_str(), nullptr};
            g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
        }
        g_dbus_connection_emit_signal(conn_, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", code, &results), nullptr);
    }

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakePortal*>(data);
        const gchar *parent = nullptr, *title = nullptr;
        GVariant* options = nullptr;
        // &s borrows the strings from params, while @a{sv} hands over a reference to release. The
        // token points into options, so it is copied before the unref.
        g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
        Call call;
        call.parent = parent;
        call.title = title;
        gboolean directory = FALSE;
        g_variant_lookup(options, "directory", "b", &directory);
        call.directory = directory;
        const gchar* token = nullptr;
        if (g_variant_lookup(options, "handle_token", "&s", &token)) call.token = token;
        g_variant_unref(options);
        // The token becomes the last element of an object path, where only letters, digits and
        // underscores are allowed and an empty element is not.
        call.token_valid = !call.token.empty();
        for (char c : call.token) {
            call.token_valid = call.token_valid && (g_ascii_isalnum(c) || c == '_');
        }
        // The request path holds the caller's unique name without its colon and with dots
        // replaced: ":1.42" with token "t1" ends in request/1_42/t1. The caller can work out the
        // same path before the reply.
        std::string who = sender + 1;
        for (char& c : who) {
            if (c == '.') c = '_';
        }
        const std::string path = "/org/freedesktop/portal/desktop/request/" + who + "/" + call.token;
        // Both messages leave on one connection, so the caller receives them in the order they are
        // sent here.
        if (self->answer_ == Answer::before_reply) self->respond(sender, path);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        if (self->answer_ == Answer::uri || self->answer_ == Answer::cancel) self->respond(sender, path);
        // Recorded after the answer has gone out, so the picker may return before call_ is set.
        // Tests therefore read it through wait_call().
        std::lock_guard lock(self->mutex_);
        self->call_ = call;
        self->changed_.notify_all();
    }

    std::string bus_;
    uint32_t version_;
    Answer answer_;
    std::string uri_;
    std::thread thread_;
    GMainContext* ctx_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* conn_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Call> call_;
};

class FolderDialog : public ::testing::Test {
protected:
    testing::PrivateBus bus;
    // Declared after bus because its initializer reads the bus's address.
    ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
};

TEST_F(FolderDialog, AsksThePortalForADirectoryAndTakesTheChosenFolder) {
    // %C3%A9 decodes to é and %20 to a space, and the closing slash is dropped.
    FakePortal portal(bus.address(), 3, FakePortal::Answer::uri, "file:///srv/caf%C3%A9%20captures/");
    const shell::FolderAnswer a = shell::portal_pick_folder("Save captures to");
    EXPECT_EQ(a.kind, shell::FolderAnswer::chosen);
    EXPECT_EQ(a.path, "/srv/café captures");
    const auto call = portal.wait_call(10s);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->title, "Save captures to");
    EXPECT_EQ(call->parent, "") << "no owner window";
    EXPECT_TRUE(call->directory);
    EXPECT_TRUE(call->token_valid) << call->token;
}

TEST_F(FolderDialog, CancelAndARefusedNameAreNoChoice) {
    {
        FakePortal portal(bus.address(), 3, FakePortal::Answer::cancel);
        EXPECT_EQ(shell::portal_pick_folder("Save captures to").kind, shell::FolderAnswer::no_choice);
    }
    {
        // The portal reports success here, but %FF decodes to a byte that is not valid UTF-8, so
        // the folder is refused.
        FakePortal portal(bus.address(), 4, FakePortal::Answer::uri, "file:///srv/%FF");
        EXPECT_EQ(shell::portal_pick_folder("Save captures to").kind, shell::FolderAnswer::no_choice);
    }
}

TEST_F(FolderDialog, AnAnswerBeforeTheCallsReplyIsNotLost) {
    // A picker that began listening only after reading the request path from the reply would miss
    // this signal and keep waiting.
    FakePortal portal(bus.address(), 3, FakePortal::Answer::before_reply, "file:///srv/early");
    const shell::FolderAnswer a = shell::portal_pick_folder("Save captures to");
    EXPECT_EQ(a.kind, shell::FolderAnswer::chosen);
    EXPECT_EQ(a.path, "/srv/early");
}

TEST_F(FolderDialog, ThePortalDyingMidDialogEndsTheWait) {
    FakePortal portal(bus.address(), 3, FakePortal::Answer::silent);
    auto answer = std::async(std::launch::async, [] { return shell::portal_pick_folder("Save captures to"); });
    // Makes sure the dialog is under way; dying earlier would test a missing portal instead.
    ASSERT_TRUE(portal.wait_call(10s));
    portal.die();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "still waiting for a portal that is gone";
    EXPECT_EQ(answer.get().kind, shell::FolderAnswer::no_choice);
}

TEST_F(FolderDialog, AnOldPortalOrNoneFallsBackToZenityThenNothing) {
    testing::TempDir bin;
    const auto zenity = bin.path() / "zenity";
    const auto args = bin.path() / "args";
    {
        // The script saves its arguments one per line and prints a folder. The inner scope closes
        // the file before it is run.
        std::ofstream script(zenity);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args.string() << "'\necho /srv/picked/\n";
    }
    ::chmod(zenity.c_str(), 0755);
    // PATH holds this one directory, so a zenity installed on the machine cannot be found.
    ScopedEnv path("PATH", bin.path().string());
    {
        // Version 2 is turned down before its dialog is used: /srv/wrong would show up if this
        // portal had been asked.
        FakePortal old(bus.address(), 2, FakePortal::Answer::uri, "file:///srv/wrong");
        EXPECT_EQ(shell::portal_pick_folder("Save captures to").kind, shell::FolderAnswer::unavailable);
        EXPECT_EQ(shell::pick_folder("Save captures to"), "/srv/picked");
    }
    EXPECT_EQ(shell::pick_folder("Save captures to"), "/srv/picked") << "no portal at all";
    std::ifstream in(args);
    std::string all, line;
    while (std::getline(in, line)) all += line + "|";
    // A bar ends each argument, which shows that the title with its spaces arrives as one.
    EXPECT_EQ(all, "--file-selection|--directory|--title=Save captures to|");

    std::filesystem::remove(zenity);
    EXPECT_EQ(shell::pick_folder("Save captures to"), std::nullopt) << "nothing available";
}

TEST(FolderDialogPaths, OnlyWholeTextAbsolutePathsWithoutTheTrailingSlash) {
    EXPECT_EQ(shell::clean_folder_path("/srv/x/"), "/srv/x");
    EXPECT_EQ(shell::clean_folder_path("/srv/x//"), "/srv/x");
    // The root keeps its slash, since stripping it would leave an empty path.
    EXPECT_EQ(shell::clean_folder_path("/"), "/");
    EXPECT_EQ(shell::clean_folder_path("/srv/\xff"), std::nullopt);
    EXPECT_EQ(shell::clean_folder_path("srv"), std::nullopt);
    EXPECT_EQ(shell::clean_folder_path(""), std::nullopt);
}

}  // namespace
}  // namespace vantorel
