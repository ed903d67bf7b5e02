#include "receiver/engine/threads.hpp"

#include "core/thread.hpp"

namespace vantorel::engine {
namespace {

// Short-lived sender threads still running, in the whole process. An atomic
// with nothing to destroy, so a sender finishing during exit touches no
// destroyed object.
std::atomic<int> short_lived_running{0};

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

void spawn_short_lived(std::function<void()> fn) {
    short_lived_running.fetch_add(1);
    threads::start_detached([fn = std::move(fn)]() mutable {
        run_and_release(fn);
        short_lived_running.fetch_sub(1);
    });
}

bool wait_short_lived_ended(Threads::Clock::time_point deadline) {
    // Only tests wait here; a short poll keeps the counter free of any
    // object that would need destroying at exit.
    while (short_lived_running.load() != 0) {
        if (Threads::Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vantorel::engine
