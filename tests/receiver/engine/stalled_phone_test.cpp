// A phone that stops reading must never freeze the engine: operations and
// the status snapshot return at once, sends keep their order without piling
// up threads, the session ends with its reason and the engine connects
// again. Each test runs in a child with its own network namespace.
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/stalled_phone.hpp"

#include "tools/fake_phone/phone_messages.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::EngineFolders;
using testing::StalledPhone;

template <class Fn>
std::chrono::milliseconds timed(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The zoom of every Configure among the frames, in order.
std::vector<double> zooms(const std::vector<session::Frame>& frames) {
    std::vector<double> out;
    for (const auto& frame : frames) {
        if (frame.type != static_cast<uint8_t>(MessageType::configure)) continue;
        auto configure = fake_phone::read_configure(messages::as_text(frame.payload));
        if (configure && configure->zoom) out.push_back(*configure->zoom);
    }
    return out;
}

TEST(EngineStalledPhone, NeverFreezesTheEngineEndsTheSessionAndConnectsAgain) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    testing::LogCapture logs("vantorel_receiver::engine");
    EngineFolders folders;
    StalledPhone phone;
    const Engine engine = engine::start(folders.settings());
    testing::StopAtEnd stop(engine);
    engine::connect(engine, ConnectTarget::at(phone.address()));

    // First connection: the echo of the Ping is stuck. Sends, the status and
    // settings changes still return at once, and threads do not pile up.
    ASSERT_TRUE(phone.wait_stalled(1, 30s));
    ASSERT_TRUE(testing::wait_status(engine, [](const EngineStatus& s) { return s.session && s.session->hello; }).held);
    std::this_thread::sleep_for(300ms);  // the echo is under way
    const size_t threads_before = testing::thread_count();
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < 200; ++i) {
        Configure zoom;
        zoom.zoom = 1.0 + i / 100.0;
        slowest = std::max(slowest, timed([&] {
                               engine::send_configure(*engine.session, zoom);
                               engine::request_keyframe(*engine.session);
                               (void)engine::status(engine);
                           }));
    }
    EXPECT_LT(slowest, 1s);
    EXPECT_LE(testing::thread_count(), threads_before + 2) << "one sender for the session at most";
    engine::SaveTicket ticket;
    EXPECT_LT(timed([&] { ticket = engine::update_settings(engine, [](Settings& s) { s.last_phone = "x"; }); }), 1s);
    EXPECT_TRUE(testing::saved(engine, ticket));

    // Nothing moves for the send time-out: the session ends with why, and
    // the engine connects again.
    EXPECT_TRUE(testing::wait_until([&] { return logs.count("warning: phone stopped responding") == 1; }, 40s))
        << ::testing::PrintToString(logs.lines());
    ASSERT_TRUE(phone.wait_stalled(2, 30s));

    // Second connection: ending it by hand returns at once although a send
    // is stuck, and the engine connects again.
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(timed([&] { engine::kick_session(*engine.session); }), 1s);
    ASSERT_TRUE(phone.wait_stalled(3, 30s));

    // Third connection: 200 zoom changes wait behind the stuck echo; once
    // the phone reads again they arrive in the order given, the newest last.
    ASSERT_TRUE(testing::wait_status(engine, [](const EngineStatus& s) { return s.session && s.session->hello; }).held);
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 200; ++i) {
        Configure zoom;
        zoom.zoom = 1.0 + i / 100.0;
        engine::send_configure(*engine.session, zoom);
    }
    phone.resume();
    ASSERT_TRUE(phone.wait_frames([](const auto& frames) { const auto z = zooms(frames); return !z.empty() && z.back() == 2.99; }, 30s));
    std::this_thread::sleep_for(200ms);
    std::vector<double> seen;
    ASSERT_TRUE(phone.wait_frames([&](const auto& frames) { seen = zooms(frames); return true; }, 1s));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.back(), 2.99);
    EXPECT_TRUE(stop.stop());
}

}  // namespace
}  // namespace vantorel
