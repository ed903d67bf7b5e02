// Runs test code that sends multicast inside a private network namespace
// that holds only the loopback interface, never in the machine's own; and,
// when a test needs a link, a second private namespace joined to it by a
// veth pair and to nothing else.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::testing {

struct NetnsRun {
    enum class Outcome {
        ok,           // the body ran; `output` is what it returned
        unavailable,  // no namespace could be made (not root, unshare refused); `output` says why
        failed,       // the body threw, crashed or ran out of time; `output` says what happened
    };
    Outcome outcome = Outcome::failed;
    std::string output;
};

// Forks; the child enters a new network namespace (inside a new user
// namespace when it is not root), brings loopback up with
// multicast on, runs `body` and hands its text back. The parent never joins
// the namespace. A child still running after `limit` is killed. A body that
// throws NetnsUnavailable makes the run unavailable, its message the reason.
NetnsRun run_in_private_netns(const std::function<std::string()>& body, std::chrono::seconds limit);

// What a body throws when the system here cannot give it what it needs
// (a second namespace, a veth pair).
struct NetnsUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// For the body of run_in_private_netns: a second network namespace joined to
// the body's by a veth pair, kHere on this side and kPeer on the other, both
// down and without addresses until ip_here and ip_there set them. The
// namespace, and with it the pair, goes when this does.
class PeerNetns {
public:
    static constexpr const char* kHere = "vt-here";
    static constexpr const char* kPeer = "vt-peer";

    // Throws NetnsUnavailable when the namespace or the pair cannot be made.
    PeerNetns();
    ~PeerNetns();
    PeerNetns(const PeerNetns&) = delete;
    PeerNetns& operator=(const PeerNetns&) = delete;

    // Runs iproute2's ip with these arguments in this namespace or in the
    // peer one; throws std::runtime_error with its output when it fails.
    void ip_here(const std::vector<std::string>& args) const;
    void ip_there(const std::vector<std::string>& args) const;

    // Moves the calling thread (only it) into the peer namespace: sockets it
    // opens from then on are the peer's. Meant for a thread of its own.
    void enter() const;

private:
    int fd_ = -1;  // the peer namespace
};

// A child process with pipes to its standard input and output, killed (if
// still running) when this goes. Meant for the body of run_in_private_netns.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads output lines until one equals `line`; false on end of output or time-out.
    bool wait_for_line(const std::string& line, std::chrono::seconds limit);
    // Closes its standard input and waits up to `limit` for it to end.
    void finish(std::chrono::seconds limit);

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

}  // namespace vantorel::testing
