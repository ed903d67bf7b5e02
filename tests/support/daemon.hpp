// A helper program a test keeps running in the background (an X server, a
// message bus) that says it is ready by writing one line on a descriptor of
// ours. Ended with SIGTERM (then SIGKILL) when this goes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vantorel::testing {

class Daemon {
public:
    // Starts argv[0] (a full path) with the write end of a pipe as its
    // descriptor `ready_fd` (1 for standard output), standard input and
    // the rest of its output on /dev/null, and waits up to `limit` for the
    // first line on that pipe. Throws std::runtime_error when it cannot
    // start or does not report ready in time.
    Daemon(const std::vector<std::string>& argv, int ready_fd, std::chrono::milliseconds limit);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Its first line, without the line end.
    const std::string& ready_line() const { return line_; }
    int pid() const { return pid_; }

private:
    void stop() noexcept;

    int pid_ = -1;
    std::string line_;
};

}  // namespace vantorel::testing
