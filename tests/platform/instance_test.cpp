#include "platform/instance/forward.hpp"
#include "platform/instance/lock.hpp"

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SingleInstanceLock, OneHolderAtATime) {
    testing::TempDir temp;
    const auto file = temp.path() / "vantorel-app.lock";
    {
        auto first = instance::acquire(file);
        ASSERT_TRUE(first) << first.error().message();
        EXPECT_TRUE(first->held());
        // flock belongs to the open file, so a second open in this process
        // competes like another instance would.
        auto second = instance::acquire(file);
        ASSERT_TRUE(second) << second.error().message();
        EXPECT_FALSE(second->held());
    }
    auto again = instance::acquire(file);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->held());
}

TEST(SingleInstanceLock, ExistingFileIsNeitherTruncatedNorRemoved) {
    testing::TempDir temp;
    const auto file = temp.path() / "vantorel-app.lock";
    std::ofstream(file) << "left by someone";
    {
        auto lock = instance::acquire(file);
        ASSERT_TRUE(lock) << lock.error().message();
        EXPECT_TRUE(lock->held());
    }
    EXPECT_EQ(read_file(file), "left by someone");
}

TEST(SingleInstanceLock, UnopenableFileIsAnErrorNotAnotherInstance) {
    testing::TempDir temp;
    fs::create_directory(temp.path() / "a-folder");
    std::ofstream(temp.path() / "a-file") << "";
    const fs::path cases[] = {
        temp.path() / "a-folder",             // EISDIR
        temp.path() / "a-file" / "lock",      // ENOTDIR
        temp.path() / "missing" / "lock",     // ENOENT
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path.string());
        auto lock = instance::acquire(path);
        ASSERT_FALSE(lock);
        EXPECT_NE(lock.error().message().find(path.string()), std::string::npos) << lock.error().message();
    }
}

// A program we start must not inherit the lock: it would keep it after we
// end and block every later start.
TEST(SingleInstanceLock, ChildProgramsDoNotKeepTheLock) {
    testing::TempDir temp;
    const auto file = temp.path() / "vantorel-app.lock";
    auto lock = instance::acquire(file);
    ASSERT_TRUE(lock && lock->held());
    testing::Process child({"/bin/sleep", "10"});
    lock = instance::acquire(temp.path() / "other.lock");  // drops the first
    auto again = instance::acquire(file);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->held());
}

// Counts calls of the bring-forward callback and lets a test wait for them.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            changed.notify_all();
        };
    }
    bool wait_for(int n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return count >= n; });
    }
    int now() {
        std::lock_guard lock(mutex);
        return count;
    }
};

// A client that connects and writes `text` as is, then closes.
void send_raw(const fs::path& path, const std::string& text) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (!text.empty()) {
        ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    ::close(fd);
}

TEST(SingleInstanceForward, ShowRequestCallsBack) {
    testing::TempDir temp;
    const auto path = temp.path() / "vantorel-app.sock";
    Calls calls;
    auto listener = instance::Listener::start(path, calls.callback());
    ASSERT_TRUE(listener) << listener.error().message();
    auto asked = instance::ask_forward(path);
    ASSERT_TRUE(asked) << asked.error().message();
    EXPECT_TRUE(calls.wait_for(1, 3s));
    ASSERT_TRUE(instance::ask_forward(path));
    EXPECT_TRUE(calls.wait_for(2, 3s));
}

TEST(SingleInstanceForward, OtherRequestsAreIgnored) {
    testing::TempDir temp;
    const auto path = temp.path() / "vantorel-app.sock";
    Calls calls;
    auto listener = instance::Listener::start(path, calls.callback());
    ASSERT_TRUE(listener) << listener.error().message();
    for (const char* text : {"", "show", "hide\n", "show\nshow\n", "SHOW\n", "show me everything\n"}) {
        SCOPED_TRACE(text);
        send_raw(path, text);
    }
    // A request after them all still gets through, so the ignored ones were
    // handled (in order, on the one listener thread) by then.
    ASSERT_TRUE(instance::ask_forward(path));
    ASSERT_TRUE(calls.wait_for(1, 3s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.now(), 1);
}

TEST(SingleInstanceForward, SilentClientDoesNotBlockTheNextOne) {
    testing::TempDir temp;
    const auto path = temp.path() / "vantorel-app.sock";
    Calls calls;
    auto listener = instance::Listener::start(path, calls.callback());
    ASSERT_TRUE(listener) << listener.error().message();
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(instance::ask_forward(path));
    EXPECT_TRUE(calls.wait_for(1, 3s));
    ::close(silent);
}

TEST(SingleInstanceForward, StaleSocketFileIsReplaced) {
    testing::TempDir temp;
    const auto path = temp.path() / "vantorel-app.sock";
    {
        // What a killed instance leaves: a socket file nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_FALSE(instance::ask_forward(path));
    Calls calls;
    auto listener = instance::Listener::start(path, calls.callback());
    ASSERT_TRUE(listener) << listener.error().message();
    ASSERT_TRUE(instance::ask_forward(path));
    EXPECT_TRUE(calls.wait_for(1, 3s));
}

TEST(SingleInstanceForward, NonSocketInTheWayIsLeftAlone) {
    testing::TempDir temp;
    const auto path = temp.path() / "vantorel-app.sock";
    std::ofstream(path) << "not ours to remove";
    auto listener = instance::Listener::start(path, [] {});
    EXPECT_FALSE(listener);
    EXPECT_EQ(read_file(path), "not ours to remove");
}

TEST(SingleInstanceForward, StoppingRemovesTheSocket) {
    testing::TempDir temp;
    const auto path = temp.path() / "vantorel-app.sock";
    {
        auto listener = instance::Listener::start(path, [] {});
        ASSERT_TRUE(listener) << listener.error().message();
        EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    auto asked = instance::ask_forward(path);
    EXPECT_FALSE(asked);
}

TEST(SingleInstanceForward, AskingNobodyFailsQuickly) {
    testing::TempDir temp;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(instance::ask_forward(temp.path() / "vantorel-app.sock"));
    EXPECT_FALSE(instance::ask_forward(temp.path() / std::string(200, 'x')));  // longer than a socket path may be
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(SingleInstanceForward, OtherUsersAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    testing::TempDir temp;
    const auto dir = temp.path() / "open";
    fs::create_directory(dir);
    ::chmod(temp.path().c_str(), 0755);
    ::chmod(dir.c_str(), 0777);
    const auto path = dir / "vantorel-app.sock";
    Calls calls;
    auto listener = instance::Listener::start(path, calls.callback());
    ASSERT_TRUE(listener) << listener.error().message();
    ::chmod(path.c_str(), 0777);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // glibc keeps malloc usable in a forked child; nothing here takes
        // another lock that a thread of the test program might hold.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        // Connects and sends the request by hand: the listener may refuse
        // and close between the two, so only the connect tells whether the
        // other user reached it at all.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
        (void)::send(fd, "show\n", 5, MSG_NOSIGNAL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect";
    // Our own request after it is heard, and the other one was not.
    ASSERT_TRUE(instance::ask_forward(path));
    ASSERT_TRUE(calls.wait_for(1, 3s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.now(), 1);
}

}  // namespace
}  // namespace vantorel
