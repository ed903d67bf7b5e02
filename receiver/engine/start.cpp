// Building the engine and starting its threads; and, for tests only, ending
// them again.
#include "receiver/engine/engine.hpp"
#include "receiver/engine/threads.hpp"

#include "core/log.hpp"

namespace vantorel::engine {

Engine start(Settings settings) {
    Engine engine;
    settings.effects = effects::clamp(settings.effects);
    engine.effects = std::make_shared<EffectsSlot>();
    effects::store(*engine.effects, settings.effects);

    // This platform offers no virtual microphone: the phone's sound is only
    // recorded.
    const Error no_microphone(kNoMicrophone);
    log::get("vantorel_receiver::engine")->warn("no virtual microphone: {}", no_microphone.message());
    engine.microphone = no_microphone.message();

    engine.state = std::make_shared<SharedEngineState>();
    EngineState& state = engine.state->state;  // nobody else holds it yet
    state.target = ConnectTarget(settings.auto_connect ? ConnectTarget::Auto : ConnectTarget::None);
    state.settings = std::move(settings);
    state.camera = CameraStatus(CameraStatus::Starting);

    engine.session = std::make_shared<CurrentSession>();
    engine.frames = std::make_shared<FrameSlots>();
    engine.recorder = std::make_shared<Recorder>();
    engine.output = std::make_shared<OutputSlot>();
    engine.saver = std::make_shared<SettingsSaver>();
    engine.threads = std::make_shared<Threads>();

    engine.threads->spawn(
        [state = engine.state, session = engine.session, threads = engine.threads]() mutable {
            discovery_loop(std::move(state), std::move(session), std::move(threads));
        });
    engine.threads->spawn([copy = engine]() mutable { worker_thread(std::move(copy)); });
    return engine;
}

bool stop_for_tests(const Engine& engine, std::chrono::milliseconds limit) {
    const auto deadline = Threads::Clock::now() + limit;
    engine.threads->stop();
    kick_session(*engine.session);
    const bool ended = engine.threads->wait_ended(deadline);
    engine.output->take();
    // Every change is in the file, or its save ended in an error the test
    // can see through save_outcome, before the test reads the file.
    const Status saved = engine.saver->flush(deadline);
    const bool settled = saved || saved.error().kind() != ErrorKind::timed_out;
    return session::wait_senders_ended(deadline) && ended && settled;
}

}  // namespace vantorel::engine
