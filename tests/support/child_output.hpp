// What a forked child wrote to its end of a pipe, read until it closes or
// a time limit passes (the child is then killed), and how the child ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vantorel::testing {

struct ChildEnd {
    std::string output;
    int status = 0;  // as waitpid gives it
    bool timed_out = false;
};

// Reads `fd` until end of file or the limit, closes it and reaps `pid`.
ChildEnd collect_child(pid_t pid, int fd, std::chrono::milliseconds limit);

// Milliseconds left until the deadline, for poll (0 once it passed).
int remaining_ms(std::chrono::steady_clock::time_point deadline);

}  // namespace vantorel::testing
