// The signals that ask a program to end: SIGTERM (logging out, shutting
// down, a service manager), SIGINT (Ctrl+C) and SIGHUP (the terminal went
// away). Their handler only writes the signal's number into a pipe; a thread
// of its own reads it and calls the program's own way to end, so nothing
// but that one write ever runs inside the handler.
#pragma once

#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vantorel::signals {

// "SIGTERM", "SIGINT" or "SIGHUP"; "signal <n>" for any other.
std::string name(int signal);

class StopSignals {
public:
    // Installs the handlers and starts the thread, which calls `on_stop`
    // with the signal's number for every stop signal that arrives. One at a
    // time per process: a second start fails while the first is held.
    static Result<std::unique_ptr<StopSignals>> start(std::function<void(int signal)> on_stop);
    // Puts the default handlers back, then stops and joins the thread.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Only start() makes one.
    class Token {
        friend class StopSignals;
        Token() = default;
    };
    StopSignals(Token, UniqueFd read_end, UniqueFd write_end, UniqueFd wake, std::function<void(int)> on_stop);

private:
    void run() noexcept;

    UniqueFd read_end_;
    UniqueFd write_end_;  // the handler's, through a copy of its number
    UniqueFd wake_;       // an eventfd that ends the thread
    std::function<void(int)> on_stop_;
    std::thread thread_;
};

}  // namespace vantorel::signals
