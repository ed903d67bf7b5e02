// The operations the window and the tray call. Each takes its own locks,
// returns at once and never waits for the phone.
#include "receiver/engine/engine.hpp"
#include "receiver/engine/threads.hpp"

#include "receiver/camera_output/wincam.hpp"
#include "receiver/capture/files.hpp"

#include <utility>

namespace vantorel {

std::shared_ptr<VideoOutput> OutputSlot::get() const {
    std::lock_guard lock(mutex_);
    return output_;
}

void OutputSlot::put(std::shared_ptr<VideoOutput> output) {
    std::shared_ptr<VideoOutput> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(output_, std::move(output));
    }
    // `old` goes here, outside the lock: it may be the last reference, whose
    // release stops pipelines.
}

std::shared_ptr<VideoOutput> OutputSlot::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(output_, nullptr);
}

ConnectTarget ConnectTarget::named(std::string name) {
    ConnectTarget target(Phone);
    target.phone = std::move(name);
    return target;
}

ConnectTarget ConnectTarget::at(const net::SocketAddress& address) {
    ConnectTarget target(Address);
    target.address = address;
    return target;
}

namespace engine {
namespace {

// A copy of the settings to save and its place among the changes.
struct SettingsCopy {
    Settings settings;
    uint64_t version = 0;
};

// Changes the engine's settings under the state lock; gives the copy to save.
SettingsCopy change_settings(SharedEngineState& shared, const std::function<void(EngineState&)>& change) {
    return shared.with([&](EngineState& s) {
        change(s);
        return SettingsCopy{s.settings, ++s.settings_version};
    });
}

// Hands the copy to the saver, which drops it when a newer one came first:
// two threads saving at once can never leave the older record last.
SaveTicket save(const Engine& engine, SettingsCopy copy) {
    engine.saver->post(std::move(copy.settings), copy.version);
    return SaveTicket{copy.version};
}

}  // namespace

void connect(const Engine& engine, ConnectTarget target) {
    engine.state->with([&](EngineState& s) {
        s.target = std::move(target);
        s.error.reset();
    });
    kick_session(*engine.session);
}

bool connect_if_idle(const Engine& engine, ConnectTarget target) {
    const bool idle = engine.state->with([&](EngineState& s) {
        if (s.target.variant != ConnectTarget::None) return false;
        s.target = std::move(target);
        s.error.reset();
        return true;
    });
    // A session can outlive its target only while it is being ended.
    if (idle) kick_session(*engine.session);
    return idle;
}

void kick_session(CurrentSession& slot) { (void)slot.shutdown(); }

void send_configure(CurrentSession& slot, Configure configure) {
    if (auto session = slot.get()) (void)session::post_configure(session, std::move(configure));
}

void request_keyframe(CurrentSession& slot) {
    if (auto session = slot.get()) (void)session::post_keyframe_request(session);
}

SaveTicket set_effects(const Engine& engine, const Effects& effects, bool save_file) {
    effects::store(*engine.effects, effects);
    const SettingsCopy copy = change_settings(*engine.state, [&](EngineState& s) {
        s.settings.effects = engine.effects->effects();  // the slot's lock inside the state's
    });
    if (!save_file) return {};
    return save(engine, copy);
}

SaveTicket apply_settings(const Engine& engine, Settings settings) {
    effects::store(*engine.effects, settings.effects);
    bool new_output = false;
    const SettingsCopy copy = change_settings(*engine.state, [&](EngineState& s) {
        new_output = output_changed(s.settings, settings);
        s.settings = std::move(settings);
        s.output_dirty = s.output_dirty || new_output;
    });
    if (new_output) kick_session(*engine.session);
    return save(engine, copy);
}

void copy_window_fields(const Settings& from, Settings& into) {
    into.width = from.width;
    into.height = from.height;
    into.fps = from.fps;
    into.device = from.device;
    into.hw_decode = from.hw_decode;
    into.mic_auto = from.mic_auto;
    into.mic_gain_db = from.mic_gain_db;
    into.captures_dir = from.captures_dir;
    into.capture_format = from.capture_format;
    into.auto_connect = from.auto_connect;
    into.close_to_tray = from.close_to_tray;
}

SaveTicket apply_settings_fields(const Engine& engine, const Settings& edited) {
    bool new_output = false;
    const SettingsCopy copy = change_settings(*engine.state, [&](EngineState& s) {
        new_output = output_changed(s.settings, edited);
        copy_window_fields(edited, s.settings);
        s.output_dirty = s.output_dirty || new_output;
    });
    if (new_output) kick_session(*engine.session);
    return save(engine, copy);
}

SaveTicket update_settings(const Engine& engine, const std::function<void(Settings&)>& change) {
    return save(engine, change_settings(*engine.state, [&](EngineState& s) { change(s.settings); }));
}

SaveTicket remember_phone(const Engine& engine, std::string name) {
    return save(engine,
                change_settings(*engine.state, [&](EngineState& s) { s.settings.last_phone = std::move(name); }));
}

std::optional<Status> save_outcome(const Engine& engine, SaveTicket ticket) {
    return engine.saver->outcome(ticket.version);
}

Status flush_settings(const Engine& engine, SettingsSaver::Clock::time_point deadline) {
    return engine.saver->flush(deadline);
}

void set_camera(const Engine& engine, bool on) {
    const bool start_thread = engine.state->with([&](EngineState& s) {
        if (!on && s.camera_stopped) return false;
        if (on && !s.camera_stopped) {
            if (s.camera.variant != CameraStatus::Failed) return false;
            s.camera_applied.reset();  // a failed start is tried again
        }
        s.camera_stopped = !on;
        return !std::exchange(s.camera_thread, true);
    });
    if (start_thread) engine.threads->spawn([engine] { follow_camera_wish(engine); });
}

void follow_camera_wish(const Engine& engine) {
    for (;;) {
        std::lock_guard camera(engine.state->camera_mutex);
        std::shared_ptr<VideoOutput> output;
        bool stopped = false;
        const bool done = engine.state->with([&](EngineState& s) {
            output = engine.output->get();  // the output slot's lock inside the state's
            stopped = s.camera_stopped;
            // Decided under the lock set_camera takes: a wish stored after
            // this finds no thread and starts one.
            if (!output || s.camera_applied == stopped) {
                s.camera_thread = false;
                return true;
            }
            return false;
        });
        if (done) return;

        VirtualCamera virtual_camera = register_virtual_camera(!stopped);
        if (auto built = video::set_virtual_output(*output, virtual_camera.kind); !built) {
            virtual_camera.camera =
                CameraStatus(CameraStatus::Failed, "could not start the virtual camera: " + built.error().message());
        }
        engine.state->with([&](EngineState& s) {
            s.camera = std::move(virtual_camera.camera);
            s.camera_applied = stopped;
        });
    }
}

VirtualCamera register_virtual_camera(bool on) {
    if (!on) return {CameraStatus(CameraStatus::Stopped), OutputKind(OutputKind::None)};
    if (auto registered = wincam::register_camera(); !registered) {
        return {CameraStatus(CameraStatus::Failed, registered.error().message()), OutputKind(OutputKind::None)};
    }
    return {CameraStatus(CameraStatus::Ready, kCameraName), OutputKind(OutputKind::Wincam)};
}

Status start_recording(const Engine& engine) {
    const Settings settings = engine.state->with([](EngineState& s) { return s.settings; });
    const auto session = engine.session->get();
    if (!session) return Error("no phone is connected");
    auto format = session->with_stored([](SessionState& s) { return s.stream_format; });
    if (!format) return Error("the video hasn't started yet");
    // Asked before a file is claimed and its folder made: a refused start
    // leaves nothing behind. capture::start asks again under its lock.
    if (capture::status(*engine.recorder)) return Error("already recording");
    auto path = capture::file_name(capture::videos_dir(settings.captures_dir),
                                   capture::extension(settings.capture_format));
    if (!path) return std::move(path).error();
    const bool audio = session->with_stored([](SessionState& s) { return s.capabilities.audio.has_value(); });
    if (auto started = capture::start(*engine.recorder, *path, *format, audio, settings.capture_format); !started) {
        return started;
    }
    // A session ends by marking itself ended and then stopping the
    // recording: a start that came after that stop is seen here, and would
    // otherwise record the next session into this file.
    if (!session->alive()) {
        capture::stop(*engine.recorder);
        return Error("no phone is connected");
    }
    // The recording starts at the next keyframe: ask for one now.
    request_keyframe(*engine.session);
    return {};
}

}  // namespace engine
}  // namespace vantorel
