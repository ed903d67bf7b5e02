/*
 * Spawns a helper program and holds the constructor until the helper has written a full line to a
 * pipe. The destructor and the constructor's failure path both end it through stop(): SIGTERM, up
 * to three seconds to leave, then SIGKILL.
 */
#include "tests/support/daemon.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantorel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child to end, up to `limit`; true once it was reaped.
bool reap(int pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const int rc = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as reaped; otherwise
        // the loop would run to the limit.
        if (rc == pid || (rc < 0 && errno == ECHILD)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

Daemon::Daemon(const std::vector<std::string>& argv, int ready_fd, std::chrono::milliseconds limit) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Comes after the /dev/null opens so that a ready_fd of 1 ends up as the pipe. The pipe itself
    // is close-on-exec, but dup2 makes a copy without that flag, which the program inherits.
    posix_spawn_file_actions_adddup2(&actions, ready[1], ready_fd);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // With the parent's write end closed, a helper that exits early shows up below as end of file
    // instead of a wait to the limit.
    if (rc != 0) {
        ::close(ready[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }

    const auto deadline = Clock::now() + limit;
    bool done = false;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd fd{ready[0], POLLIN, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[256];
        const ssize_t got = ::read(ready[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // it closed the descriptor or ended
        line_.append(buf, static_cast<size_t>(got));
        // A read may bring part of a line or more than one: "ab" and then "c\nd" give "abc", and
        // the rest is dropped.
        if (const auto nl = line_.find('\n'); nl != std::string::npos) {
            line_.resize(nl);
            done = true;
        }
    }
    ::close(ready[0]);
    if (!done) {
        // The destructor does not run when the constructor throws, so the child has to be ended
        // here.
        stop();
        throw std::runtime_error(argv[0] + " did not report ready");
    }
}

Daemon::~Daemon() { stop(); }

void Daemon::stop() noexcept {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    if (!reap(pid_, std::chrono::seconds(3))) {
        ::kill(pid_, SIGKILL);
        reap(pid_, std::chrono::seconds(3));
    }
    pid_ = -1;
}

}  // namespace vantorel::testing
