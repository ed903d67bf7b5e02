// Every engine operation from several threads at once while a session
// streams: nothing deadlocks (the child would be killed), nothing races
// (run it under ThreadSanitizer), and the engine still works afterwards.
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"

#include "platform/net/socket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::EngineFolders;
using testing::wait_status;

// The session is tested first because the engine may have none; one decoded frame proves that
// pictures arrive, not just that a connection stands.
bool streaming(const EngineStatus& s) { return s.session && s.session->frames_decoded > 0; }

TEST(EngineConcurrency, OperationsFromManyThreadsWhileASessionRuns) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    EngineFolders folders;
    folders.install_camera();
    auto phone = fake_phone::Phone::start(testing::small_phone(true));
    ASSERT_TRUE(phone) << phone.error().message();
    const net::SocketAddress address = (*phone)->address();

    const Engine engine = engine::start(folders.settings());

    // Declared after the engine, so it is destroyed before it, also when an ASSERT leaves the test
    // early.
    testing::StopAtEnd stop(engine);
    engine::connect(engine, ConnectTarget::at(address));
    // The threads start only once frames are decoded, so their first operations already meet a
    // live session.
    ASSERT_TRUE(wait_status(engine, streaming).held);

    // Each thread works through the operations in its own random order for a
    // few seconds; sizes and targets change now and then, so outputs are
    // rebuilt and sessions end while the others go on.
    std::atomic<uint64_t> calls{0};
    // One deadline for all threads. It is looked at between operations only, so a slow operation
    // may run past it.
    const auto until = std::chrono::steady_clock::now() + 4s;
    // The lambda refers to locals of the test, so every thread has to be joined before they go out
    // of scope.
    auto work = [&](unsigned seed) {
        // Each thread owns its generator, since a shared one would itself be a data race. The
        // seeds are fixed, but how the threads interleave still differs from run to run.
        std::mt19937 random(seed);
        while (std::chrono::steady_clock::now() < until) {
            switch (random() % 12) {
                case 0: {
                    const EngineStatus s = engine::status(engine);
                    if (s.session) (void)s.session->frames_decoded;
                    break;
                }
                case 1: {
                    Configure configure;
                    // Zoom is a whole number from 1 to 4.
                    configure.zoom = 1.0 + (random() % 4);
                    engine::send_configure(*engine.session, configure);
                    break;
                }
                case 2: engine::request_keyframe(*engine.session); break;
                case 3: {
                    Effects effects;
                    effects.look = effects::kLooks[random() % effects::kLooks.size()];
                    // Five steps from -1.0 to 1.0: a remainder of 0 gives -1.0, 2 gives 0.0 and 4
                    // gives 1.0.
                    effects.brightness = static_cast<float>(random() % 5) * 0.5f - 1.0f;
                    EXPECT_TRUE(testing::saved(engine, engine::set_effects(engine, effects, random() % 2 == 0)));
                    break;
                }
                case 4: engine::set_camera(engine, random() % 2 == 0); break;
                case 5: {
                    EXPECT_TRUE(testing::saved(engine, engine::update_settings(engine, [&](Settings& s) {
                                                   s.scenes[random() % 4].reset();
                                               })));
                    break;
                }
                case 6: {
                    // Only three names for six threads, so the same name is often remembered again
                    // while another thread is changing it.
                    const std::string name = "Phone " + std::to_string(random() % 3);
                    EXPECT_TRUE(testing::saved(engine, engine::remember_phone(engine, name)));
                    break;
                }
                case 7: {
                    // Together with the switch this lets about one call in 96 through.
                    if (random() % 8 != 0) break;  // rebuilds are slow; keep them rare
                    Settings settings = folders.settings();
                    settings.width = random() % 2 ? 320 : 640;
                    // Multiplying before dividing keeps the integer result exact: 320 gives 180
                    // and 640 gives 360.
                    settings.height = settings.width * 9 / 16;
                    EXPECT_TRUE(testing::saved(engine, engine::apply_settings(engine, settings)));
                    break;
                }
                case 8: {
                    if (random() % 8 != 0) break;
                    engine::connect(engine, ConnectTarget::at(address));
                    break;
                }
                case 9: {
                    // Stop follows even when the start was refused, so one thread may end a
                    // recording that another has just begun.
                    if (engine::start_recording(engine)) std::this_thread::sleep_for(50ms);
                    capture::stop(*engine.recorder);
                    break;
                }
                case 10: {
                    (void)video::latest_preview(*engine.frames);
                    (void)capture::status(*engine.recorder);
                    break;
                }
                case 11: {
                    // About one call in 192 kicks the session, which leaves it time to stream in
                    // between.
                    if (random() % 16 == 0) engine::kick_session(*engine.session);
                    break;
                }
            }
            // The breaks above leave only the switch, so a turn that skipped its rare operation is
            // counted and pauses too.
            calls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 6; ++i) threads.emplace_back(work, 1234 + i);
    for (auto& t : threads) t.join();
    // About 17 turns a thread. Fewer would mean the threads spent the four seconds waiting on each
    // other.
    EXPECT_GT(calls.load(), 100u);

    // Still an engine that works: the camera comes back and the phone streams.
    EXPECT_TRUE(testing::saved(engine, engine::apply_settings(engine, folders.settings())));
    // The random calls may have left any size, target or camera state behind, so all three are set
    // again before the engine is judged.
    engine::connect(engine, ConnectTarget::at(address));
    engine::set_camera(engine, true);
    auto after = wait_status(engine, [&](const EngineStatus& s) {
        return streaming(s) && s.camera == CameraStatus(CameraStatus::Ready, "Vantorel");
    });
    EXPECT_TRUE(after.held) << testing::describe(after.status);
    capture::stop(*engine.recorder);
    // The engine is stopped before memory and file are compared, so that no later change or write
    // can come between the two reads.
    EXPECT_TRUE(stop.stop());
    const Settings memory = engine.state->with([](EngineState& s) { return s.settings; });
    EXPECT_EQ(load_settings(), memory) << "the file ends with the newest settings";
}

// Whether the running output has a virtual-camera pipeline.
bool has_virtual(const Engine& engine) {
    // The output is fetched once, so the null check and the lock concern the same object. There is
    // none while a rebuild is under way, which counts as no pipeline.
    const auto output = engine.output->get();
    if (!output) return false;
    std::lock_guard lock(output->virtual_mutex);
    return output->virtual_output.has_value();
}

TEST(EngineConcurrency, StoppingTheCameraDuringAnOutputRebuildEndsStopped) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    EngineFolders folders;
    folders.install_camera();
    const Engine engine = engine::start(folders.settings());
    testing::StopAtEnd stop(engine);
    // The status alone is not enough: an output must exist as well, so a status seen in the gap of
    // a rebuild does not end the wait.
    const auto camera_is = [&](CameraStatus::Variant variant) {
        return wait_status(
            engine, [&](const EngineStatus& s) { return s.camera.variant == variant && engine.output->get(); }, 20s);
    };
    ASSERT_TRUE(camera_is(CameraStatus::Ready).held);

    // The second width differs from the first, so the second pass again asks for an output of
    // another size.
    for (const uint32_t width : {320u, 640u}) {
        SCOPED_TRACE(width);
        Settings next = folders.settings();
        next.width = width;
        next.height = width * 9 / 16;
        ASSERT_TRUE(testing::saved(engine, engine::apply_settings(engine, next)));
        // The worker lets the old output go before it builds the new one.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (engine.output->get() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_FALSE(engine.output->get()) << "no rebuild seen";
        // The request lands while no output exists. The output built next must honour it and not
        // bring the camera back.
        engine::set_camera(engine, false);

        const auto stopped = camera_is(CameraStatus::Stopped);
        EXPECT_TRUE(stopped.held) << testing::describe(stopped.status);
        // The pipeline is polled on its own, as the status may show Stopped before it is gone.
        EXPECT_TRUE(testing::wait_until([&] { return !has_virtual(engine); }, 10s));
        // The wish is kept in the engine state, not in the output, and so outlives the output it
        // was made under.
        EXPECT_TRUE(engine.state->with([](EngineState& s) { return s.camera_stopped; }));

        // Starts the camera again, which shows that the stop was not final and gives the next pass
        // a running camera to stop.
        engine::set_camera(engine, true);
        EXPECT_TRUE(camera_is(CameraStatus::Ready).held);
        EXPECT_TRUE(testing::wait_until([&] { return has_virtual(engine); }, 10s));
    }
    EXPECT_TRUE(stop.stop());
}

TEST(EngineConcurrency, ATargetChangedWhileConnectingIsFollowedAtOnce) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    EngineFolders folders;
    // A listener whose queue is full: a connection to it waits until the
    // kernel's second try of the handshake, a second later.
    auto slow = net::Listener::bind(net::SocketAddress::v4_loopback(0), 0);
    ASSERT_TRUE(slow) << slow.error().message();
    // With a backlog of 0 this one connection, never accepted so far, fills the queue. It must
    // stay in scope to hold its place.
    auto filler = net::Socket::connect(slow->address(), 3s);
    ASSERT_TRUE(filler) << filler.error().message();
    auto phone = fake_phone::Phone::start(testing::small_phone(false));
    ASSERT_TRUE(phone) << phone.error().message();

    const Engine engine = engine::start(folders.settings());
    testing::StopAtEnd stop(engine);
    engine::connect(engine, ConnectTarget::at(slow->address()));
    // The slow address in the status shows that the worker has taken up the first target; changing
    // it earlier would not test a connect under way.
    ASSERT_TRUE(wait_status(engine, [&](const EngineStatus& s) { return s.connecting == slow->address().to_string(); }, 20s).held);
    std::this_thread::sleep_for(200ms);  // the worker waits in the connect

    // The new target while the connect is under way; then the slow one
    // lets it through, but the wish has moved on.
    const auto changed = std::chrono::steady_clock::now();
    engine::connect(engine, ConnectTarget::at((*phone)->address()));
    // Takes the filler off the queue, which makes room for the engine's repeated handshake.
    ASSERT_TRUE(slow->accept(5s));
    ASSERT_TRUE((*phone)->wait_connected(30s));
    // The six seconds count from the change of target and include the wait of about a second for
    // that handshake.
    EXPECT_LT(std::chrono::steady_clock::now() - changed, 6s) << "not after the old session's receive time-out";
    // The hello is awaited because the phone counts as connected before its name is known, and the
    // name is read below.
    const auto live = wait_status(engine, [](const EngineStatus& s) { return s.session && s.session->hello; }, 20s);
    ASSERT_TRUE(live.held) << testing::describe(live.status);
    EXPECT_EQ(live.status.session->hello->name, "Fake Phone");
    EXPECT_FALSE(live.status.error);
    EXPECT_TRUE(stop.stop());
}

}  // namespace
}  // namespace vantorel
