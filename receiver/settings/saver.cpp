/*
 * Passes settings records from the threads that change them to one background thread, through a
 * single waiting place guarded by mutex_. A posted record replaces one still waiting; run() takes
 * it, writes it with the lock released, then notes how the save ended. Version numbers tie the two
 * sides together: outcome() and flush() compare them with the versions saved and failed.
 */
#include "receiver/settings/saver.hpp"

#include "core/thread.hpp"

#include <utility>

namespace vantorel {

SettingsSaver::SettingsSaver(Write write) : write_(std::move(write)) {
    thread_ = threads::start([this] { run(); });
}

SettingsSaver::~SettingsSaver() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void SettingsSaver::post(Settings settings, uint64_t version) {
    {
        std::lock_guard lock(mutex_);
        if (version <= posted_) return;
        posted_ = version;
        pending_ = std::move(settings);
    }
    work_.notify_one();
}

std::optional<Status> SettingsSaver::outcome(uint64_t version) const {
    std::lock_guard lock(mutex_);
    // Success is checked first, so a later save covers an earlier failure: with 3 failed and 5
    // saved, outcome(3) is success.
    if (saved_ >= version) return Status{};
    if (failed_ >= version) return failure_;
    return std::nullopt;
}

Status SettingsSaver::flush(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const uint64_t newest = posted_;
    const auto done = [&] { return settled_version_ >= newest; };
    if (deadline == Clock::time_point::max()) {
        settled_.wait(lock, done);
    } else if (!settled_.wait_until(lock, deadline, done)) {
        return Error("the settings were not saved in time", ErrorKind::timed_out);
    }
    if (saved_ >= newest) return {};
    return failure_;
}

void SettingsSaver::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return pending_.has_value() || stopping_; });
        if (!pending_) return;  // stopping, and everything is written
        // Record and version are taken under one lock, so they belong together. A moved-from
        // optional still holds a value, hence the reset.
        const Settings settings = std::move(*pending_);
        pending_.reset();
        const uint64_t version = posted_;
        lock.unlock();
        Status written = write_(settings);
        lock.lock();
        settled_version_ = version;
        if (written) {
            saved_ = version;
        } else {
            failed_ = version;
            failure_ = std::move(written);
        }
        settled_.notify_all();
    }
}

}  // namespace vantorel
