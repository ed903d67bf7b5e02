// The desktop actions against real GIO in a child of this test program with
// a private HOME, private XDG folders and a private session bus (GLib keeps
// the folders and the bus of the first use, so each case starts fresh).
#include "platform/shell/desktop.hpp"
#include "tests/support/desktop_sandbox.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names a file manager and a shell must pass through untouched.
const std::vector<std::string> kAwkwardNames{"two words.txt", "comma,name.txt", "caf\xc3\xa9.txt", "100%.txt",
                                             "hash#tag.txt"};

// Gives an empty string when the file can't be opened, so a missing file shows up as a failed
// comparison.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DesktopSandbox, TrashKeepsTheExactNameAndNeverDeletesForGood) {
    if (testing::ran_in_sandbox()) return;
    const fs::path folder = testing::sandbox() / "home" / "Videos";
    fs::create_directories(folder);
    for (const auto& name : kAwkwardNames) {
        const fs::path file = folder / name;
        std::ofstream(file) << "content of " << name;
        ASSERT_TRUE(shell::move_to_trash(file)) << name;
        EXPECT_FALSE(fs::exists(file));
        // The layout of the freedesktop.org trash under the data folder: files holds the item
        // itself, and info a .trashinfo file that records where it came from.
        const fs::path trash = testing::sandbox() / "data" / "Trash";
        EXPECT_EQ(read_all(trash / "files" / name), "content of " + name);
        const std::string info = read_all(trash / "info" / (name + ".trashinfo"));
        const auto at = info.find("Path=");
        ASSERT_NE(at, std::string::npos) << info;
        // Takes what follows the 5 characters of Path= up to the line's end. With at = 13 and the
        // newline at 20, the length is 20 - 13 - 5 = 2, as for Path=/a.
        const std::string encoded = info.substr(at + 5, info.find('\n', at) - at - 5);
        // The path is stored percent-encoded, so 100%.txt appears as 100%25.txt. The decoder
        // returns null on a malformed escape; otherwise the string is the caller's to free.
        gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(std::string(decoded), file.string());
        g_free(decoded);
    }

    // A memory file system has no trash: the file stays, unchanged.
    char shm_dir[] = "/dev/shm/vantorel-desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(shm_dir), nullptr);
    const fs::path kept = fs::path(shm_dir) / "Vantorel kept.jpg";
    std::ofstream(kept, std::ios::binary) << std::string("\xff\xd8 picture bytes", 16);
    auto refused = shell::move_to_trash(kept);
    EXPECT_FALSE(refused);
    if (!refused) std::printf("the trash said: %s\n", refused.error().message().c_str());
    EXPECT_EQ(read_all(kept), std::string("\xff\xd8 picture bytes", 16));
    std::error_code ec;
    fs::remove_all(shm_dir, ec);

    EXPECT_FALSE(shell::move_to_trash(folder / "missing.txt"));
}

TEST(DesktopSandbox, OpenDeliversTheExactPathToTheDefaultApplication) {
    if (testing::ran_in_sandbox()) return;
    const fs::path launched = testing::install_launch_recorder();
    const fs::path folder = testing::sandbox() / "home" / "Pictures";
    fs::create_directories(folder);
    std::vector<std::string> expected;
    for (const auto& name : kAwkwardNames) {
        std::ofstream(folder / name) << "text";
        ASSERT_TRUE(shell::open_path(folder / name));
        expected.push_back((folder / name).string());
        // One at a time, so the order of the lines is the order of the calls.
        ASSERT_EQ(testing::wait_launched(launched, expected.size()).size(), expected.size()) << name;
    }
    auto lines = testing::wait_launched(launched, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(testing::as_path(lines[i]), expected[i]);

    // A relative path is refused, and so is a file: link, even though open_path takes local files.
    EXPECT_FALSE(shell::open_path("relative/file.txt"));
    EXPECT_FALSE(shell::open_uri("file:///etc/passwd"));
}

// org.freedesktop.FileManager1 on the private bus, recording ShowItems.
class FakeFileManager {
public:
    FakeFileManager() : thread_([this] { run(); }) {
        // Waits until the bus name has been requested, for at most 20 seconds. The constructor
        // returns either way, so callers have to ask ready().
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!ready_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    }
    ~FakeFileManager() {
        while (!loop_) std::this_thread::sleep_for(1ms);
        g_main_loop_quit(loop_);
        thread_.join();
    }
    bool ready() const { return ready_; }
    // Hands out a copy made under the lock, so the test can read it while the bus thread adds
    // more.
    std::vector<std::string> uris() {
        std::lock_guard lock(mutex_);
        return uris_;
    }

private:
    void run() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers calls for a registered object to the context that is the thread's default
        // at registration. Pushed here first, this context makes the handler run in this thread's
        // loop.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        // A connection of its own, separate from the shared one g_bus_get returns. The flags make
        // it log in as a client and greet the bus, which a message bus requires before other
        // calls.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // The argument types here, as and s, have to match the format string the handler unpacks.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
            "</method></interface></node>",
            nullptr);
        // The handler is a lambda without captures, since GDBus takes a plain function pointer;
        // the object comes back as the last argument, from the this passed at registration.
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                GVariantIter* iter = nullptr;
                const gchar* startup = nullptr;
                // The array yields an iterator that has to be freed, while &s only lends a string
                // owned by parameters, so each URI is copied into uris_.
                g_variant_get(parameters, "(as&s)", &iter, &startup);
                const gchar* uri = nullptr;
                auto* me = static_cast<FakeFileManager*>(self);
                {
                    std::lock_guard lock(me->mutex_);
                    while (g_variant_iter_next(iter, "&s", &uri)) me->uris_.push_back(uri);
                }
                g_variant_iter_free(iter);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}};
        if (bus && node) {
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            // The name is asked for after the object is registered, so a caller that finds the
            // name also finds ShowItems behind it.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            if (reply) {
                g_variant_unref(reply);
                ready_ = true;
            }
        }
        g_main_loop_run(loop_);
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(loop_);
        g_main_context_unref(context);
    }

    std::atomic<bool> ready_{false};
    std::atomic<GMainLoop*> loop_{nullptr};
    std::mutex mutex_;
    std::vector<std::string> uris_;
    // Declared last because members are built in this order: the thread enters run() at once and
    // uses the flags, mutex and list above.
    std::thread thread_;
};

TEST(DesktopSandbox, ShowInFolderAsksTheFileManagerElseOpensTheFolder) {
    if (testing::ran_in_sandbox()) return;
    const fs::path launched = testing::install_launch_recorder();
    // The folder name has spaces, an accent, a comma, a percent sign and a hash, so a path put
    // into a URI without encoding would come back wrong.
    const fs::path folder = testing::sandbox() / "home" / "caf\xc3\xa9, 100% #1";
    fs::create_directories(folder);
    const fs::path file = folder / "Vantorel two words.mp4";
    std::ofstream(file) << "video";

    // No file manager on the bus: the folder opens instead.
    ASSERT_TRUE(shell::show_in_folder(file));
    const auto lines = testing::wait_launched(launched, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(testing::as_path(lines[0]), folder.string());

    // Created only now, because the fallback above needs a bus on which nobody owns the file
    // manager's name.
    FakeFileManager manager;
    ASSERT_TRUE(manager.ready());
    size_t seen = 0;
    for (size_t i = 0; i < kAwkwardNames.size(); ++i) {
        const fs::path item = folder / kAwkwardNames[i];
        std::ofstream(item) << "x";
        ASSERT_TRUE(shell::show_in_folder(item));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (manager.uris().size() == seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        const auto uris = manager.uris();
        // One call must add exactly one URI: with two seen before, there have to be three.
        ASSERT_EQ(uris.size(), seen + 1) << kAwkwardNames[i];
        EXPECT_EQ(testing::as_path(uris.back()), item.string());
        EXPECT_TRUE(uris.back().starts_with("file:///")) << uris.back();
        seen = uris.size();
    }
    // The folder was opened only the once, when no manager answered.
    EXPECT_EQ(testing::wait_launched(launched, 1).size(), 1u);
}

}  // namespace
}  // namespace vantorel
