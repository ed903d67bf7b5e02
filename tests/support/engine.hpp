// Shared pieces of the engine tests: a private set of folders for one
// engine's files, a hand-assembled engine without threads, the phone
// simulator at a small picture size, and waiting for a status condition.
#pragma once

#include "receiver/engine/engine.hpp"
#include "tests/support/recording_check.hpp"
#include "tools/fake_phone/phone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantorel::testing {

using namespace std::chrono_literals;

// How long an engine test may run in its isolated child: within the test
// runner's 120 s.
inline constexpr auto kChildLimit = 110s;

// Configuration, state, platform root and captures folders of the test's own,
// set in the environment for as long as this lives.
class EngineFolders {
public:
    EngineFolders();
    ~EngineFolders();
    EngineFolders(const EngineFolders&) = delete;
    EngineFolders& operator=(const EngineFolders&) = delete;

    const std::filesystem::path& captures() const { return captures_.path(); }
    std::filesystem::path settings_file() const;

    // Puts the camera library's class registration into the class store,
    // as installing the camera does; the virtual camera can then start.
    void install_camera() const;

    // Defaults with no automatic connection, a small output and the
    // captures folder set.
    Settings settings() const;

private:
    TempDir config_, state_, root_, captures_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// The engine's records assembled as engine::start does, without starting
// any thread: operations can be tried one by one.
Engine idle_engine(const Settings& settings);

// Ends the engine's threads when it goes, also when an assertion failed
// half-way; stop() ends them earlier and says whether they ended in time.
class StopAtEnd {
public:
    explicit StopAtEnd(const Engine& engine) : engine_(engine) {}
    ~StopAtEnd() {
        if (!stopped_) (void)engine::stop_for_tests(engine_, 60s);
    }
    StopAtEnd(const StopAtEnd&) = delete;
    StopAtEnd& operator=(const StopAtEnd&) = delete;
    bool stop() {
        stopped_ = true;
        return engine::stop_for_tests(engine_, 60s);
    }

private:
    const Engine& engine_;
    bool stopped_ = false;
};

// Counts the settings file's replacements in its folder (which must exist).
class SettingsWrites {
public:
    explicit SettingsWrites(const std::filesystem::path& file);
    ~SettingsWrites();
    SettingsWrites(const SettingsWrites&) = delete;
    SettingsWrites& operator=(const SettingsWrites&) = delete;
    int count();

private:
    int fd_ = -1;
    std::string name_;
    int seen_ = 0;
};

// Waits until the engine's saver has written the newest settings (or failed
// to), then gives what became of the change behind `ticket`.
Status saved(const Engine& engine, engine::SaveTicket ticket);
// The settings file's record once the engine's saver has written the newest
// settings (or failed to).
Settings settings_on_disk(const Engine& engine);

// A simulator that sends 640x480 video at 15 frames a second when asked.
fake_phone::PhoneOptions small_phone(bool stream_video, std::string name = "Fake Phone");

// Polls the engine's status until the condition holds or the limit passes;
// gives the last status either way, and whether the condition held.
struct Awaited {
    bool held = false;
    EngineStatus status;
};
Awaited wait_status(const Engine& engine, const std::function<bool(const EngineStatus&)>& condition,
                    std::chrono::milliseconds limit = 60s);

// Waits until the condition holds (polling) or the limit passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s);

// A short description for failure messages.
std::string describe(const EngineStatus& status);

}  // namespace vantorel::testing
