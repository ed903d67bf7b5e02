// Saving the settings file off the threads that change the settings: a
// whole-file replace flushes to disk twice, which a window frame must not
// wait for. One saver thread writes the newest record handed to it; records
// handed over while it writes coalesce, so only the newest of them is
// written.
#pragma once

#include "core/result.hpp"
#include "receiver/settings/settings.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vantorel {

class SettingsSaver {
public:
    using Clock = std::chrono::steady_clock;
    // One whole save of a record.
    using Write = std::function<Status(const Settings&)>;

    // Starts the saver thread; `write` is save_settings unless a test gives
    // another.
    explicit SettingsSaver(Write write = save_settings);
    // Writes what is still pending, then ends the thread.
    ~SettingsSaver();
    SettingsSaver(const SettingsSaver&) = delete;
    SettingsSaver& operator=(const SettingsSaver&) = delete;

    // Hands over the record numbered `version` (numbers grow with every
    // change of the settings) and returns at once. A record not newer than
    // one handed over before is dropped: the file never goes back to an
    // older record.
    void post(Settings settings, uint64_t version);

    // What became of the record numbered `version`: nothing while no save
    // of it or of a newer record has ended yet; success once one is on disk;
    // else the error of the newest save covering it that failed.
    std::optional<Status> outcome(uint64_t version) const;

    // Saves the newest record handed over and waits until it is on disk or
    // its save failed, or until the deadline. Its save's outcome; an error
    // when the deadline came first. For the end of the program.
    Status flush(Clock::time_point deadline = Clock::time_point::max());

private:
    void run();

    Write write_;
    mutable std::mutex mutex_;
    std::condition_variable work_;     // the thread waits for a record
    std::condition_variable settled_;  // flush waits for a save to end
    std::optional<Settings> pending_;  // the newest record not yet taken
    uint64_t posted_ = 0;              // the newest version handed over
    uint64_t saved_ = 0;               // the newest version on disk
    uint64_t settled_version_ = 0;     // the newest version whose save ended
    uint64_t failed_ = 0;              // the newest version whose save failed
    Status failure_;                   // that save's error
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vantorel
