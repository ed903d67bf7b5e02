// The operations the window and the tray call. Each takes its own locks,
// returns at once and never waits for the phone.
#include "receiver/engine/engine.hpp"
#include "receiver/engine/threads.hpp"

#include "core/log.hpp"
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

const log::ModuleLogger logger{"vantorel_receiver::engine"};

// The settings file reports its own failures; the engine's copy is current
// either way.
void save(const Settings& settings) { (void)save_settings(settings); }

}  // namespace

void connect(const Engine& engine, ConnectTarget target) {
    engine.state->with([&](EngineState& s) {
        s.target = std::move(target);
        s.error.reset();
    });
    kick_session(*engine.session);
}

void kick_session(CurrentSession& slot) {
    // Under the slot's lock, then the session's writer lock.
    (void)slot.shutdown();
}

void send_configure(CurrentSession& slot, Configure configure) {
    auto session = slot.get();
    if (!session) return;
    spawn_short_lived([session = std::move(session), configure = std::move(configure)]() mutable {
        send_configure_task(std::move(session), std::move(configure));
    });
}

void send_configure_task(std::shared_ptr<Session> session, Configure configure) {
    if (auto sent = session::send_configure(*session, configure); !sent) {
        logger()->warn("could not send settings to the phone: {}", sent.error().chain().front());
    }
}

void request_keyframe(CurrentSession& slot) {
    auto session = slot.get();
    if (!session) return;
    spawn_short_lived([session = std::move(session)]() mutable { request_keyframe_task(std::move(session)); });
}

void request_keyframe_task(std::shared_ptr<Session> session) {
    // The next keyframe comes on its own schedule anyway.
    (void)session::request_keyframe(*session);
}

void set_effects(const Engine& engine, const Effects& effects, bool save_file) {
    effects::store(*engine.effects, effects);
    const Settings copy = engine.state->with([&](EngineState& s) {
        s.settings.effects = engine.effects->effects();  // the slot's lock inside the state's
        return s.settings;
    });
    if (save_file) save(copy);
}

void apply_settings(const Engine& engine, Settings settings) {
    save(settings);
    effects::store(*engine.effects, settings.effects);
    const bool changed = engine.state->with([&](EngineState& s) {
        const Settings& old = s.settings;
        const bool output_changed = settings.width != old.width || settings.height != old.height ||
                                    settings.fps != old.fps || settings.hw_decode != old.hw_decode ||
                                    settings.device != old.device;
        s.settings = std::move(settings);
        s.output_dirty = s.output_dirty || output_changed;
        return output_changed;
    });
    if (changed) kick_session(*engine.session);
}

void update_settings(const Engine& engine, const std::function<void(Settings&)>& change) {
    const Settings copy = engine.state->with([&](EngineState& s) {
        change(s.settings);
        return s.settings;
    });
    save(copy);
}

void remember_phone(const Engine& engine, std::string name) {
    const Settings copy = engine.state->with([&](EngineState& s) {
        s.settings.last_phone = std::move(name);
        return s.settings;
    });
    save(copy);
}

void set_camera(const Engine& engine, bool on) {
    std::shared_ptr<VideoOutput> output;
    {
        std::lock_guard lock(engine.state->mutex);
        EngineState& s = engine.state->state;
        if (on && s.camera.variant == CameraStatus::Ready) return;
        if (!on && s.camera_stopped) return;
        s.camera_stopped = !on;
        output = engine.output->get();  // the output slot's lock inside the state's
    }
    // Without an output the worker applies camera_stopped at its next build.
    if (!output) return;

    VirtualCamera virtual_camera = register_virtual_camera(on);
    if (auto built = video::set_virtual_output(*output, virtual_camera.kind); !built) {
        virtual_camera.camera =
            CameraStatus(CameraStatus::Failed, "could not start the virtual camera: " + built.error().message());
    }
    engine.state->with([&](EngineState& s) { s.camera = std::move(virtual_camera.camera); });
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
    auto path = capture::file_name(capture::videos_dir(settings.captures_dir),
                                   capture::extension(settings.capture_format));
    if (!path) return std::move(path).error();
    const bool audio = session->with_stored([](SessionState& s) { return s.capabilities.audio.has_value(); });
    if (auto started = capture::start(*engine.recorder, *path, *format, audio, settings.capture_format); !started) {
        return started;
    }
    // The recording starts at the next keyframe: ask for one now.
    request_keyframe(*engine.session);
    return {};
}

}  // namespace engine
}  // namespace vantorel
