// Starting threads, the one way every part of the program does it. A thread
// the system cannot start is fatal where the program cannot go on without
// it ("failed to spawn thread: <why>" on standard error, exit code 1);
// try_start gives the reason instead, for a caller that can report it.
#pragma once

#include "core/result.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace vantorel::threads {

// Ends the process after a thread could not be started.
[[noreturn]] void start_failed(const Error& why);

// A joinable thread running fn(args...), or the error the system gave.
template <class Fn, class... Args>
Result<std::thread> try_start(Fn&& fn, Args&&... args) {
    try {
        return std::thread(std::forward<Fn>(fn), std::forward<Args>(args)...);
    } catch (const std::system_error& e) {
        return Error(e.what());
    }
}

// A joinable thread running fn(args...), or the fatal end above.
template <class Fn, class... Args>
std::thread start(Fn&& fn, Args&&... args) {
    auto thread = try_start(std::forward<Fn>(fn), std::forward<Args>(args)...);
    if (!thread) start_failed(thread.error());
    return std::move(*thread);
}

// A detached thread running fn(args...), or the fatal end above.
template <class Fn, class... Args>
void start_detached(Fn&& fn, Args&&... args) {
    start(std::forward<Fn>(fn), std::forward<Args>(args)...).detach();
}

}  // namespace vantorel::threads
