// Every engine operation from several threads at once while a session
// streams: nothing deadlocks (the child would be killed), nothing races
// (run it under ThreadSanitizer), and the engine still works afterwards.
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::EngineFolders;
using testing::wait_status;

bool streaming(const EngineStatus& s) { return s.session && s.session->frames_decoded > 0; }

TEST(EngineConcurrency, OperationsFromManyThreadsWhileASessionRuns) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    EngineFolders folders;
    folders.install_camera();
    auto phone = fake_phone::Phone::start(testing::small_phone(true));
    ASSERT_TRUE(phone) << phone.error().message();
    const net::SocketAddress address = (*phone)->address();

    const Engine engine = engine::start(folders.settings());

    testing::StopAtEnd stop(engine);
    engine::connect(engine, ConnectTarget::at(address));
    ASSERT_TRUE(wait_status(engine, streaming).held);

    // Each thread works through the operations in its own random order for a
    // few seconds; sizes and targets change now and then, so outputs are
    // rebuilt and sessions end while the others go on.
    std::atomic<uint64_t> calls{0};
    const auto until = std::chrono::steady_clock::now() + 4s;
    auto work = [&](unsigned seed) {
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
                    configure.zoom = 1.0 + (random() % 4);
                    engine::send_configure(*engine.session, configure);
                    break;
                }
                case 2: engine::request_keyframe(*engine.session); break;
                case 3: {
                    Effects effects;
                    effects.look = effects::kLooks[random() % effects::kLooks.size()];
                    effects.brightness = static_cast<float>(random() % 5) * 0.5f - 1.0f;
                    engine::set_effects(engine, effects, random() % 2 == 0);
                    break;
                }
                case 4: engine::set_camera(engine, random() % 2 == 0); break;
                case 5: {
                    engine::update_settings(engine, [&](Settings& s) { s.scenes[random() % 4].reset(); });
                    break;
                }
                case 6: engine::remember_phone(engine, "Phone " + std::to_string(random() % 3)); break;
                case 7: {
                    if (random() % 8 != 0) break;  // rebuilds are slow; keep them rare
                    Settings settings = folders.settings();
                    settings.width = random() % 2 ? 320 : 640;
                    settings.height = settings.width * 9 / 16;
                    engine::apply_settings(engine, settings);
                    break;
                }
                case 8: {
                    if (random() % 8 != 0) break;
                    engine::connect(engine, ConnectTarget::at(address));
                    break;
                }
                case 9: {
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
                    if (random() % 16 == 0) engine::kick_session(*engine.session);
                    break;
                }
            }
            calls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 6; ++i) threads.emplace_back(work, 1234 + i);
    for (auto& t : threads) t.join();
    EXPECT_GT(calls.load(), 100u);

    // Still an engine that works: the camera comes back and the phone streams.
    engine::apply_settings(engine, folders.settings());
    engine::connect(engine, ConnectTarget::at(address));
    auto after = wait_status(engine, [&](const EngineStatus& s) {
        // An output rebuild still under way stores the camera state of the
        // wish it started with; start the camera again until it holds.
        if (s.camera.variant != CameraStatus::Ready) engine::set_camera(engine, true);
        return streaming(s) && s.camera == CameraStatus(CameraStatus::Ready, "Vantorel");
    });
    EXPECT_TRUE(after.held) << testing::describe(after.status);
    capture::stop(*engine.recorder);
    EXPECT_TRUE(stop.stop());
}

}  // namespace
}  // namespace vantorel
