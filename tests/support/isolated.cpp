/*
 * Runs the current gtest test again in a fresh copy of the test program, inside new network and
 * mount namespaces, and turns the child's exit status and text into an IsolatedRun. rerun_isolated
 * prepares all argument and environment strings before fork, run_child sets up the namespaces and
 * execs, and collect_child gathers the output. The environment flag makes in_isolated_run true in
 * the second process, so the test body runs there instead of starting yet another child.
 */
#include "tests/support/isolated.hpp"

#include "tests/support/child_output.hpp"
#include "tests/support/namespaces.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace vantorel::testing {
namespace {

constexpr const char* kFlag = "VANTOREL_ISOLATED_RUN";
// Exit codes for a child that never reaches the test. 77 becomes the outcome unavailable; 78 has
// no case of its own and leaves the outcome at failed, with the step's name in the output.
constexpr int kUnavailable = 77;
constexpr int kSetupFailed = 78;

// Between fork and exec only system calls run: the parent may have other
// threads, whose locks the child would inherit held.
void say(int fd, const char* text) {
    const size_t length = std::strlen(text);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void child_fail(int code, const char* what) {
    // Saved first, as the writes below may change errno.
    const int err = errno;
    say(2, what);
    say(2, ": ");
    say(2, ::strerror(err));
    say(2, "\n");
    ::_exit(code);
}

struct ChildPlan {
    std::string exe;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string uid_map;
    std::string gid_map;
};

[[noreturn]] void run_child(const ChildPlan& plan, char* const* argv, char* const* envp, int out_fd) {
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    // Directly when allowed (root), else as root of a new user namespace.
    if (const char* step = enter_namespaces(CLONE_NEWNET | CLONE_NEWNS, plan.uid_map.c_str(), plan.gid_map.c_str()))
        child_fail(kUnavailable, step);
    // Where / is a shared mount, the tmpfs below would otherwise propagate out and cover the
    // machine's own /dev/shm.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) child_fail(kUnavailable, "private mounts");
    if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        child_fail(kUnavailable, "mounting /dev/shm");

    // The namespaces exist by now, so a failure here counts as failed and not as a reason to skip.
    if (const char* step = bring_up_loopback()) child_fail(kSetupFailed, step);

    ::execve(plan.exe.c_str(), argv, envp);
    child_fail(kSetupFailed, "execve");
}

}  // namespace

bool in_isolated_run() { return std::getenv(kFlag) != nullptr; }

IsolatedRun rerun_isolated(std::chrono::seconds limit) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ChildPlan plan;
    plan.exe = std::filesystem::read_symlink("/proc/self/exe").string();
    plan.args = {plan.exe, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
    for (char** e = environ; *e != nullptr; ++e) plan.env.emplace_back(*e);
    plan.env.push_back(std::string(kFlag) + "=1");
    plan.uid_map = id_map(0, ::getuid());
    plan.gid_map = id_map(0, ::getgid());
    // Both arrays point into plan's strings, so plan must not change from here on. They are built
    // before fork because allocating in the child could block on a lock another thread held.
    std::vector<char*> argv;
    for (auto& a : plan.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : plan.env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {IsolatedRun::Outcome::failed, "pipe: " + std::string(std::strerror(errno))};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {IsolatedRun::Outcome::failed, "fork: " + std::string(std::strerror(errno))};
    }
    if (pid == 0) {
        ::close(fds[0]);
        run_child(plan, argv.data(), envp.data(), fds[1]);
    }
    ::close(fds[1]);

    IsolatedRun run;
    const ChildEnd end = collect_child(pid, fds[0], limit);
    run.output = end.output;
    const int status = end.status;
    if (end.timed_out) {
        run.output += "\n(killed after " + std::to_string(limit.count()) + " s)";
        return run;
    }
    // Exit status 0 alone is no pass: a skipped test or a filter that matches nothing also exits
    // with 0, but reports 0 tests passed instead of 1, so the outcome stays failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailable) {
        run.outcome = IsolatedRun::Outcome::unavailable;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               run.output.find("[  PASSED  ] 1 test.") != std::string::npos) {
        run.outcome = IsolatedRun::Outcome::ok;
    } else if (WIFSIGNALED(status)) {
        run.output += "\n(ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return run;
}

}  // namespace vantorel::testing
