// The settings saver against the real settings file in a private folder: a
// burst of records coalesces into few writes with the newest one last on
// disk, a failed save is told through its outcome and flush, and flush waits
// for the newest record.
#include "receiver/settings/saver.hpp"
#include "tests/support/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <future>
#include <mutex>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::EngineFolders;

Settings named(const std::string& phone) {
    Settings s = default_settings();
    s.last_phone = phone;
    return s;
}

// save_settings behind a gate: the first write waits until the test opens
// it, so the records handed over meanwhile have to wait for the saver.
class GatedWrite {
public:
    SettingsSaver::Write write() {
        return [this](const Settings& s) {
            if (writes_.fetch_add(1) == 0) open_.wait();
            return save_settings(s);
        };
    }
    void open() {
        std::call_once(opened_, [&] { gate_.set_value(); });
    }
    int writes() const { return writes_.load(); }
    bool writing() const { return writes_.load() > 0; }

private:
    std::once_flag opened_;
    std::promise<void> gate_;
    std::shared_future<void> open_ = gate_.get_future().share();
    std::atomic<int> writes_{0};
};

// Opens the gate when the test ends early, so the saver it outlives can end.
struct OpenAtEnd {
    GatedWrite& gated;
    ~OpenAtEnd() { gated.open(); }
};

bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SettingsSaver, ABurstCoalescesAndTheNewestRecordWinsOnDisk) {
    EngineFolders folders;
    GatedWrite gated;
    SettingsSaver saver(gated.write());
    OpenAtEnd open_at_end{gated};
    saver.post(named("Phone 1"), 1);
    ASSERT_TRUE(wait_until([&] { return gated.writing(); }));
    // The first write is held; every later record waits, and only the
    // newest of them is written.
    for (uint64_t v = 2; v <= 500; ++v) saver.post(named("Phone " + std::to_string(v)), v);
    saver.post(named("Older"), 300);  // older than the newest: dropped
    EXPECT_FALSE(saver.outcome(500)) << "not yet written";
    gated.open();
    ASSERT_TRUE(saver.flush());
    EXPECT_EQ(gated.writes(), 2) << "the held record and the newest";
    EXPECT_EQ(load_settings().last_phone, "Phone 500");
    for (uint64_t v : {1, 2, 499, 500}) {
        const auto outcome = saver.outcome(v);
        ASSERT_TRUE(outcome) << v;
        EXPECT_TRUE(*outcome) << v;
    }
}

TEST(SettingsSaver, FlushWaitsForTheNewestRecord) {
    EngineFolders folders;
    GatedWrite gated;
    SettingsSaver saver(gated.write());
    OpenAtEnd open_at_end{gated};
    saver.post(named("First"), 1);
    ASSERT_TRUE(wait_until([&] { return gated.writing(); }));
    saver.post(named("Second"), 2);

    const Status late = saver.flush(std::chrono::steady_clock::now() + 50ms);
    ASSERT_FALSE(late) << "the first write is still held";
    EXPECT_EQ(late.error().kind(), ErrorKind::timed_out);

    auto flushed = std::async(std::launch::async, [&] { return saver.flush(); });
    EXPECT_EQ(flushed.wait_for(200ms), std::future_status::timeout);
    gated.open();
    EXPECT_TRUE(flushed.get());
    EXPECT_EQ(load_settings().last_phone, "Second") << "flush came back only once the newest was on disk";
}

TEST(SettingsSaver, AFailedSaveIsToldUntilANewerOneSucceeds) {
    EngineFolders folders;
    SettingsSaver saver;
    ASSERT_TRUE(saver.flush()) << "nothing handed over: nothing to wait for";

    // The settings folder's place is taken by a file: saving fails.
    const auto folder = folders.settings_file().parent_path();
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "in the way";
    saver.post(named("Desk"), 1);
    const Status flushed = saver.flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().message().rfind("could not save settings: ", 0), 0u) << flushed.error().message();
    const auto outcome = saver.outcome(1);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(), flushed.error().message());

    // A newer record written after the folder came back holds the older
    // change too.
    std::filesystem::remove(folder);
    saver.post(named("Desk"), 2);
    EXPECT_TRUE(saver.flush());
    EXPECT_TRUE(saver.outcome(1).value_or(Error("pending")));
    EXPECT_EQ(load_settings().last_phone, "Desk");
}

TEST(SettingsSaver, TheLastRecordIsWrittenBeforeTheSaverGoes) {
    EngineFolders folders;
    {
        GatedWrite gated;
        SettingsSaver saver(gated.write());
    OpenAtEnd open_at_end{gated};
        saver.post(named("First"), 1);
        ASSERT_TRUE(wait_until([&] { return gated.writing(); }));
        saver.post(named("Last"), 2);
        gated.open();
    }
    EXPECT_EQ(load_settings().last_phone, "Last");
}

}  // namespace
}  // namespace vantorel
