/*
 * Drains a child's pipe into a string under one overall time limit, then closes the descriptor and
 * reaps the child. Each poll gets only the time still left, so output arriving in drips cannot
 * stretch the wait.
 */
#include "tests/support/child_output.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vantorel::testing {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Clamped because poll takes a negative timeout as no limit.
    return left < 0 ? 0 : static_cast<int>(left);
}

ChildEnd collect_child(pid_t pid, int fd, std::chrono::milliseconds limit) {
    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            end.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // A hangup without POLLIN also gets here; read then gives 0 and ends the loop.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        end.output.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

}  // namespace vantorel::testing
