// The engine's threads: starting them detached, counting them, and the stop
// flag that lets tests end an engine. The windowed program never raises the
// flag, so every wait here is then a plain sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vantorel::engine {

// The long-lived threads of one engine (discovery and worker) and its stop
// flag.
class Threads : public std::enable_shared_from_this<Threads> {
public:
    using Clock = std::chrono::steady_clock;

    bool stopping() const noexcept { return stopping_.load(); }

    // Sleeps for `wait` unless the engine is stopped first; false once it
    // is stopped.
    bool sleep(Clock::duration wait);

    // Raises the stop flag and wakes every sleeper.
    void stop();

    // Starts fn on a detached thread counted as one of this engine's.
    void spawn(std::function<void()> fn);

    // Waits until every thread started by spawn has ended.
    bool wait_ended(Clock::time_point deadline);

private:
    void ended();

    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
};

}  // namespace vantorel::engine
