// The engine's worker: the one thread that owns the output and the
// connection to the phone. It runs in passes: copy what the user asked for,
// rebuild the output when needed, pick the phone, connect, run the session
// on this thread, settle how it ended, wait a little, start over.
#include "receiver/engine/engine.hpp"
#include "receiver/engine/session_runner.hpp"
#include "receiver/engine/threads.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "receiver/media/idle.hpp"
#include "receiver/session_loop/loop.hpp"

#include <algorithm>
#include <thread>

namespace vantorel::engine {
namespace {

const log::ModuleLogger logger{"vantorel_receiver::engine"};

// What the worker copies from the engine state at the start of a pass.
struct PassCopy {
    Settings settings;
    ConnectTarget target;
    std::vector<PhoneEntry> phones;
    bool output_dirty = false;
};

PassCopy take_pass_copy(SharedEngineState& shared) {
    return shared.with([](EngineState& s) {
        PassCopy pass{s.settings, s.target, s.phones, s.output_dirty};
        s.output_dirty = false;
        return pass;
    });
}

// Builds the output for the pass's size and rate, with the virtual camera
// unless the user stopped it. Nothing on failure (the error text is set).
std::shared_ptr<VideoOutput> rebuild_output(const Engine& engine, const PassCopy& pass) {
    // A camera thread waits for the new output and then makes it follow a
    // wish that changed during the build.
    std::lock_guard camera(engine.state->camera_mutex);

    // The old output goes first: its pipelines stop when the last reference
    // does, and its keeper ends with it.
    engine.output->take();

    // The wish as it is now, not as the pass copied it. A registration that
    // fails leaves the output without the virtual camera; it is tried again
    // at the next rebuild.
    const bool stopped = engine.state->with([](EngineState& s) {
        s.camera_applied.reset();
        return s.camera_stopped;
    });
    VirtualCamera virtual_camera = register_virtual_camera(!stopped);

    const Settings& s = pass.settings;
    auto built = video::build_output(s.width, s.height, s.fps, virtual_camera.kind, engine.effects, engine.frames);
    if (!built) {
        engine.state->with([&](EngineState& st) {
            st.error = "could not start the virtual camera: " + built.error().message();
        });
        return nullptr;
    }
    std::shared_ptr<VideoOutput> output = std::move(*built);
    video::start_output_keeper(output);
    engine.output->put(output);
    engine.state->with([&](EngineState& st) {
        st.camera = std::move(virtual_camera.camera);
        st.camera_applied = stopped;
    });
    return output;
}

// Runs one session on this thread until it ends; gives why it ended.
Error run_pass_session(const Engine& engine, const PassCopy& pass, session::Connection connection,
                       const std::shared_ptr<VideoOutput>& output) {
    SessionContext context;
    context.recorder = engine.recorder;
    if (const auto* mic = std::get_if<std::shared_ptr<VirtualMicrophone>>(&engine.microphone)) context.microphone = *mic;
    context.hw_decode = pass.settings.hw_decode;
    context.mic_auto = pass.settings.mic_auto;
    // Checked once the session is in the slot: a new target or output asked
    // for while connecting found no session to end, so it is ended here.
    const auto outdated = [&] {
        return engine.threads->stopping() || engine.state->with([&](EngineState& s) {
                   return s.output_dirty || target_changed(pass.target, s.target);
               });
    };
    return run_session(std::move(connection), *engine.session, output, context, outdated);
}

// After a failed attempt or an ended session: log why, drop the phone from
// the list until the next scan, and tell the user when it was their pick.
// A session the user ended with Disconnect says nothing about the phone,
// which is still there to pick again: it stays listed.
void settle(SharedEngineState& shared, const PassCopy& pass, const PassTarget& tried, const Error& why) {
    shared.with([&](EngineState& s) {
        s.connecting.reset();
        logger()->warn("{}", why.message());
        const bool changed = target_changed(pass.target, s.target) || s.output_dirty;
        const bool disconnected = pass.target.variant != ConnectTarget::None && s.target.variant == ConnectTarget::None;
        if (!disconnected) {
            std::erase_if(s.phones, [&](const PhoneEntry& phone) { return same_address(phone.addr, tried.address); });
        }
        if (!changed && pass.target.variant != ConnectTarget::Auto) s.error = unreachable_text(tried.name);
    });
}

}  // namespace

void worker_thread(Engine engine) { run_worker(std::move(engine)); }

void run_worker(Engine engine) {
    Threads& threads = *engine.threads;
    std::shared_ptr<VideoOutput> output;  // kept across passes and sessions
    while (!threads.stopping()) {
        const PassCopy pass = take_pass_copy(*engine.state);

        if (!output || pass.output_dirty) {
            output.reset();
            output = rebuild_output(engine, pass);
            if (!output) {
                threads.sleep(kAfterBuildFailureWait);
                continue;
            }
        }

        const auto target = resolve_target(pass.target, pass.phones, pass.settings.last_phone);
        if (!target) {
            threads.sleep(kNothingToConnectWait);
            continue;
        }

        logger()->info("connecting to {} at {}", text::escape_control(target->name), target->address.to_string());
        engine.state->with([&](EngineState& s) {
            s.connecting = target->name;
            s.error.reset();
        });
        auto connection = session::connect(target->address);
        const Error ended = connection ? run_pass_session(engine, pass, std::move(*connection), output)
                                       : std::move(connection).error();
        settle(*engine.state, pass, *target, ended);
        threads.sleep(kAfterSessionWait);
    }
    // Only a test stops the worker: leave no output running behind it.
    output.reset();
    engine.output->take();
}

}  // namespace vantorel::engine
