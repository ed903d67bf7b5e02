/*
 * Runs posted functions one after another, in the order posted, on a single detached thread that
 * starts with the first post.
 */
#include "platform/mf/impl/work_queue.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace vantorel::mf::impl {
namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> items;
};

// The thread keeps its own reference, so the queue outlives static
// destruction at exit; the thread is never joined.
std::shared_ptr<Queue> start() {
    auto queue = std::make_shared<Queue>();
    std::thread([queue] {
        while (true) {
            std::function<void()> work;
            {
                std::unique_lock lock(queue->mutex);
                queue->ready.wait(lock, [&] { return !queue->items.empty(); });
                // Taken out under the lock but run after it is released, so work may itself post
                // more.
                work = std::move(queue->items.front());
                queue->items.pop_front();
            }
            work();
        }
    }).detach();
    return queue;
}

}  // namespace

bool post_work(std::function<void()> work) noexcept {
    try {
        // Made once, even when several threads post first at the same time; if starting the thread
        // throws, this call returns false and the next one tries again.
        static const std::shared_ptr<Queue> queue = start();
        {
            std::lock_guard lock(queue->mutex);
            queue->items.push_back(std::move(work));
        }
        queue->ready.notify_one();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace vantorel::mf::impl
