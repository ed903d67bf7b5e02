/*
 * Runs a test body in a forked child with a private network namespace and gives the body tools to
 * build a small network there. The child sends its text through a pipe and its verdict as an exit
 * status, which run_in_private_netns maps to an outcome. Inside the body, PeerNetns adds a second
 * namespace linked by a veth pair, and Child drives a helper program over its standard input and
 * output. Network namespaces belong to threads, so work in the peer is done on short-lived threads
 * that enter it and end.
 */
#include "tests/support/netns.hpp"

#include "tests/support/child_output.hpp"
#include "tests/support/namespaces.hpp"
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantorel::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Exit status for an environment that cannot give the test what it needs; it is kept apart from 1,
// which means failed.
constexpr int kUnavailable = 77;

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Ends the child without returning, so it can never run on into the parent's half of the function.
// _exit skips the stdio buffers, hence the explicit flushes.
[[noreturn]] void report(int fd, int code, const std::string& text) {
    write_all(fd, text);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

// Gives an empty text when lo is the sole interface, else an error that lists the others. Checked
// before the body runs, so that its multicast has no other way out.
std::string only_loopback() {
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr) return os_error("listing interfaces");
    std::string others;
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n)
        if (std::strcmp(n->if_name, "lo") != 0) others += std::string(" ") + n->if_name;
    ::if_freenameindex(names);
    return others.empty() ? std::string{} : "the namespace has other interfaces:" + others;
}

const char* find_ip() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0) return path;
    return nullptr;
}

// Runs ip in the calling thread's network namespace: nothing when it
// succeeded, else what went wrong with its output.
std::string run_ip(const std::vector<std::string>& args) {
    std::string command = "ip";
    for (const auto& a : args) command += " " + a;
    const char* ip = find_ip();
    if (ip == nullptr) return command + ": iproute2's ip is not installed";
    std::vector<std::string> argv{ip};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        Process process(argv);
        const auto code = process.wait_exit(std::chrono::seconds(30));
        // An empty code means the wait ran out; it does not equal 0, so it falls through and is
        // reported as a time-out.
        if (code == 0) return {};
        std::string output;
        for (const auto& line : process.lines()) output += line + "\n";
        return command + " failed" + (code ? "" : " (ran out of time)") + ": " + output + process.error_text();
    } catch (const std::exception& e) {
        return command + ": " + e.what();
    }
}

}  // namespace

NetnsRun run_in_private_netns(const std::function<std::string()>& body, std::chrono::seconds limit) {
    // Root of a new user namespace when the namespace can't be made directly.
    const std::string uid_map = id_map(0, ::getuid());
    const std::string gid_map = id_map(0, ::getgid());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {NetnsRun::Outcome::failed, os_error("pipe")};
    // Text still buffered at fork would exist in both processes and come out twice, as the child
    // flushes too.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {NetnsRun::Outcome::failed, os_error("fork")};
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (const char* step = enter_namespaces(CLONE_NEWNET, uid_map.c_str(), gid_map.c_str()))
            report(fds[1], kUnavailable, "cannot make a private network namespace: " + os_error(step));
        if (const char* step = bring_up_loopback()) report(fds[1], 1, os_error(step));
        if (auto error = only_loopback(); !error.empty()) report(fds[1], 1, error);
        try {
            // The body runs to its end before report writes anything, so the pipe carries either
            // its result or one error text.
            report(fds[1], 0, body());
        } catch (const NetnsUnavailable& e) {
            // NetnsUnavailable is itself a std::exception, so this handler must come first, or a
            // missing veth pair would count as failed instead of unavailable.
            report(fds[1], kUnavailable, e.what());
        } catch (const std::exception& e) {
            report(fds[1], 1, std::string("the test body threw: ") + e.what());
        }
    }

    ::close(fds[1]);
    NetnsRun run;
    const ChildEnd end = collect_child(pid, fds[0], limit);
    run.output = end.output;
    const int status = end.status;
    if (end.timed_out) {
        run.outcome = NetnsRun::Outcome::failed;
        run.output = "the namespace child ran out of time; its output so far: " + run.output;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.outcome = NetnsRun::Outcome::ok;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailable) {
        run.outcome = NetnsRun::Outcome::unavailable;
    } else {
        run.outcome = NetnsRun::Outcome::failed;
        // A crash leaves no text of its own, so the signal is added: a segmentation fault on Linux
        // gives " (killed by signal 11)".
        if (WIFSIGNALED(status)) run.output += " (killed by signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return run;
}

PeerNetns::PeerNetns() {
    // Made on a thread of its own, so that this one stays where it is.
    std::string why;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = os_error("unshare");
            return;
        }
        // thread-self names this thread's namespace, while /proc/self would give the main
        // thread's. The open descriptor keeps the namespace alive after the thread ends.
        fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) why = os_error("opening the new namespace");
    }).join();
    if (!why.empty()) throw NetnsUnavailable("cannot make a second network namespace: " + why);
    // ip is another process and does not inherit the close-on-exec descriptor, so it reaches it
    // through this process's entry, such as /proc/4242/fd/7 for pid 4242 and descriptor 7.
    const std::string peer = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
    // The destructor does not run when a constructor throws, so the failure path closes fd_
    // itself.
    if (auto error = run_ip({"link", "add", kHere, "type", "veth", "peer", "name", kPeer, "netns", peer});
        !error.empty()) {
        ::close(fd_);
        throw NetnsUnavailable("cannot make a veth pair: " + error);
    }
}

PeerNetns::~PeerNetns() { ::close(fd_); }

void PeerNetns::ip_here(const std::vector<std::string>& args) const {
    if (auto error = run_ip(args); !error.empty()) throw std::runtime_error(error);
}

// Enters the peer on a temporary thread, so the caller stays in its own namespace. An exception
// that left the thread would end the process, so it is carried over as text and thrown again after
// the join.
void PeerNetns::ip_there(const std::vector<std::string>& args) const {
    std::string error;
    std::thread([&] {
        try {
            enter();
            error = run_ip(args);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }).join();
    if (!error.empty()) throw std::runtime_error(error);
}

void PeerNetns::enter() const {
    if (::setns(fd_, CLONE_NEWNET) != 0) throw std::runtime_error(os_error("entering the peer namespace"));
}

Child::Child(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error(os_error("pipe"));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error(os_error("pipe"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so the program keeps just descriptors 0
    // and 1 of these pipes.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be a path. It returns the error number
    // instead of setting errno, which is why the message uses rc.
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("starting " + argv[0] + ": " + std::strerror(rc));
    }
}

Child::~Child() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Drops lines that do not match and keeps what follows the match for the next call. With
// "boot\nready\nmo" pending and "ready" wanted, it returns true and leaves "mo".
bool Child::wait_for_line(const std::string& line, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const bool match = pending_.compare(0, end, line) == 0 && end == line.size();
            pending_.erase(0, end + 1);
            if (match) return true;
        }
        pollfd p{out_, POLLIN, 0};
        // The deadline is fixed at entry, so neither interrupted calls nor a chatty child extend
        // the wait.
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[1024];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // At end of output an unterminated last line stays in pending_ and does not count as a
        // match.
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

void Child::finish(std::chrono::seconds limit) {
    // A child that reads its standard input sees end of file here and can stop by itself. in_ is
    // then cleared so the destructor does not close the number again.
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    const auto deadline = Clock::now() + limit;
    while (pid_ > 0 && Clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // The child is reaped and its pid may be reused, so the destructor must not signal it.
            // When the limit passes first, pid_ stays set and the destructor kills the child.
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace vantorel::testing
