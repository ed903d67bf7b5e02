#include "receiver/engine/threads.hpp"

#include "core/thread.hpp"

namespace vantorel::engine {
namespace {

// Runs the body and lets go of what it holds before the thread counts
// itself out, so a waiter sees every reference released.
void run_and_release(std::function<void()>& fn) {
    std::function<void()> body;
    body.swap(fn);
    body();
}

}  // namespace

bool Threads::sleep(Clock::duration wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [this] { return stopping_.load(); });
    return !stopping_.load();
}

void Threads::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    changed_.notify_all();
}

void Threads::spawn(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    // The thread keeps this record alive until it has counted itself out.
    threads::start_detached([self = shared_from_this(), fn = std::move(fn)]() mutable {
        run_and_release(fn);
        self->ended();
    });
}

void Threads::ended() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    changed_.notify_all();
}

bool Threads::wait_ended(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

}  // namespace vantorel::engine
