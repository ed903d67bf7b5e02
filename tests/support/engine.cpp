/*
 * Gives engine tests their surroundings: folders set through environment variables, an engine
 * assembled without its long-lived threads, a count of settings file writes, and polling helpers.
 * An EngineFolders has to be made before code that looks up those variables runs, and to outlive
 * it, since its destructor puts the old values back. The helpers that report on saved settings
 * flush the engine before they look at a result.
 */
#include "tests/support/engine.hpp"

#include "platform/registry/registry.hpp"
#include "receiver/engine/threads.hpp"
#include "tools/fake_phone/phone_messages.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace vantorel::testing {
namespace {

const wchar_t* const kClassKey = L"Software\\Classes\\CLSID\\{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}\\InprocServer32";

const char* camera_text(CameraStatus::Variant v) {
    switch (v) {
        case CameraStatus::Starting: return "Starting";
        case CameraStatus::Ready: return "Ready";
        case CameraStatus::Failed: return "Failed";
        case CameraStatus::Stopped: return "Stopped";
    }
    return "?";
}

}  // namespace

EngineFolders::EngineFolders() {
    const std::pair<const char*, std::string> vars[] = {
        {"XDG_CONFIG_HOME", config_.path().string()},
        {"XDG_STATE_HOME", state_.path().string()},
        {"VANTOREL_PLATFORM_ROOT", root_.path().string()},
    };
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        // An unset variable is kept as nullopt, apart from one set to an empty string, so the
        // destructor can unset the first and restore the second.
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
}

// This body runs before the TempDir members are destroyed, so the variables stop naming the
// folders before those go.
EngineFolders::~EngineFolders() {
    for (const auto& [name, old] : saved_env_) {
        if (old) {
            ::setenv(name.c_str(), old->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

std::filesystem::path EngineFolders::settings_file() const { return config_.path() / "Vantorel" / "settings.json"; }

void EngineFolders::install_camera() const {
    const std::wstring path = L"/opt/vantorel/libvantorel_camera.so";
    // The size is in bytes and takes in the terminator: 35 characters make 36 wchar_t. ASSERT_EQ
    // returns from this function only, so the calling test goes on after a failure.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kClassKey, nullptr, REG_SZ, path.c_str(),
                              static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

Settings EngineFolders::settings() const {
    Settings s = default_settings();
    s.auto_connect = false;
    s.width = 640;
    s.height = 360;
    s.fps = 15;
    s.captures_dir = captures().string();
    return s;
}

Engine idle_engine(const Settings& settings) {
    Engine engine;
    engine.state = std::make_shared<SharedEngineState>();
    engine.state->state.settings = settings;
    engine.session = std::make_shared<CurrentSession>();
    engine.frames = std::make_shared<FrameSlots>();
    engine.effects = std::make_shared<EffectsSlot>();
    // The effects have a slot of their own beside the settings; filling both from one record makes
    // them agree from the start.
    effects::store(*engine.effects, settings.effects);
    engine.recorder = std::make_shared<Recorder>();
    engine.output = std::make_shared<OutputSlot>();
    engine.saver = std::make_shared<SettingsSaver>();
    engine.microphone = std::string(engine::kNoMicrophone);
    // No long-lived thread runs; short-lived ones (the camera's) can start.
    engine.threads = std::make_shared<engine::Threads>();
    return engine;
}

// Watches the folder rather than the file, because a rename puts a new inode in place that a watch
// on the old one would not follow. Writes made before this point are not counted.
SettingsWrites::SettingsWrites(const std::filesystem::path& file) : name_(file.filename()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
}

SettingsWrites::~SettingsWrites() { ::close(fd_); }

int SettingsWrites::count() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // The descriptor does not block: once the queue is empty, read gives -1 and the loop ends.
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events for other names in the folder pass uncounted. The name is padded with zero
            // bytes, hence the comparison as a C string.
            if (e->len > 0 && name_ == e->name) ++seen_;
            // Records vary in length: "settings.json" with its terminator takes 14 bytes, padded
            // to 16, so after the 16-byte header the next record starts 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    // A running total since construction, not since the last call.
    return seen_;
}

Status saved(const Engine& engine, engine::SaveTicket ticket) {
    (void)engine::flush_settings(engine);
    // An outcome still empty after the flush becomes an error, so a test does not take an
    // unfinished save for a success.
    return engine::save_outcome(engine, ticket).value_or(Error("the save has not ended"));
}

Settings settings_on_disk(const Engine& engine) {
    (void)engine::flush_settings(engine);
    return load_settings();
}

fake_phone::PhoneOptions small_phone(bool stream_video, std::string name) {
    fake_phone::PhoneOptions options;
    options.hello = fake_phone::default_hello(std::move(name));
    options.state.width = 640;
    options.state.height = 480;
    options.state.fps = 15;
    options.stream_video = stream_video;
    options.keyframe_interval = 15;
    return options;
}

Awaited wait_status(const Engine& engine, const std::function<bool(const EngineStatus&)>& condition,
                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Awaited out;
    for (;;) {
        out.status = engine::status(engine);
        out.held = condition(out.status);
        // The condition is tested before the clock, so it gets one try even with a limit of 0, and
        // the status given back is the very one it was tested on.
        if (out.held || std::chrono::steady_clock::now() >= deadline) return out;
        std::this_thread::sleep_for(20ms);
    }
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // One more try follows the last sleep, so a condition that came true during it still
        // counts.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::string describe(const EngineStatus& status) {
    std::string out = "camera " + std::string(camera_text(status.camera.variant));
    if (!status.camera.text.empty()) out += " (" + status.camera.text + ")";
    out += ", target " + std::to_string(static_cast<int>(status.target.variant));
    out += ", phones " + std::to_string(status.phones.size());
    if (status.connecting) out += ", connecting " + *status.connecting;
    if (status.error) out += ", error \"" + *status.error + "\"";
    if (status.session) {
        out += ", session";
        if (status.session->hello) out += " with " + status.session->hello->name;
        out += " decoded " + std::to_string(status.session->frames_decoded);
    } else {
        out += ", no session";
    }
    return out;
}

}  // namespace vantorel::testing
