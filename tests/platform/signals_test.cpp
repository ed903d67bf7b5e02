// The stop signals as a program receives them: each handed to the thread,
// in order, and the default action back once they are no longer caught.
#include "platform/signals/stop_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> signals;
    std::vector<std::thread::id> threads;

    bool wait_count(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return signals.size() >= count; });
    }
};

TEST(StopSignals, EachStopSignalReachesTheThreadAndTheDefaultComesBack) {
    Heard heard;
    {
        auto stop = signals::StopSignals::start([&](int signal) {
            std::lock_guard lock(heard.mutex);
            heard.signals.push_back(signal);
            heard.threads.push_back(std::this_thread::get_id());
            heard.changed.notify_all();
        });
        ASSERT_TRUE(stop) << stop.error().message();
        EXPECT_FALSE(signals::StopSignals::start([](int) {})) << "two catchers would split the signals";

        for (int signal : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(::kill(::getpid(), signal), 0);
        ASSERT_TRUE(heard.wait_count(3));
        std::lock_guard lock(heard.mutex);
        EXPECT_EQ(heard.signals, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
        for (auto id : heard.threads) EXPECT_NE(id, std::this_thread::get_id());
    }
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signals::name(signal);
    }
    // Caught again by a new catcher once the first is gone.
    Heard again;
    auto stop = signals::StopSignals::start([&](int signal) {
        std::lock_guard lock(again.mutex);
        again.signals.push_back(signal);
        again.changed.notify_all();
    });
    ASSERT_TRUE(stop);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_TRUE(again.wait_count(1));
}

}  // namespace
}  // namespace vantorel
