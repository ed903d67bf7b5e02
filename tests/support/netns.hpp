// Runs test code that sends multicast inside a private network namespace
// that holds only the loopback interface, never in the machine's own.
#pragma once

#include <chrono>
#include <functional>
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
// the namespace. A child still running after `limit` is killed.
NetnsRun run_in_private_netns(const std::function<std::string()>& body, std::chrono::seconds limit);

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
