// The session receive loop against the phone simulator on 127.0.0.1: every
// way a session ends, keyframe gating, resync after decode errors, pings,
// skipped frame types, and the recording fed from the session.
#include "receiver/capture/files.hpp"
#include "receiver/capture/recorder.hpp"
#include "receiver/media/video.hpp"
#include "receiver/session_loop/loop.hpp"
#include "tests/support/recording_check.hpp"
#include "tests/support/video.hpp"
#include "tools/fake_phone/phone.hpp"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <stop_token>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using fake_phone::Phone;
using fake_phone::PhoneOptions;
using session::bytes_of;

// One receiver session against one simulated phone, the loop on its own thread.
class LoopTest : public ::testing::Test {
protected:
    // Brings one session up in dependency order: phone, video output, connection, then the loop on
    // its own thread. The phone's state is forced to 640x360, the size the output is built for,
    // whatever the caller put into the options. It returns once the phone has the receiver's
    // hello, so a test can send straight away.
    void start(PhoneOptions options = quiet(), SessionContext context = {},
               std::chrono::milliseconds receive_timeout = 10s) {
        options.state.width = 640;
        options.state.height = 360;
        auto phone = Phone::start(options);
        ASSERT_TRUE(phone) << phone.error().message();
        phone_ = std::move(*phone);
        auto output = video::build_output(640, 360, 30, OutputKind(OutputKind::None),
                                          std::make_shared<EffectsSlot>(), nullptr);
        ASSERT_TRUE(output) << output.error().message();
        output_ = *output;
        // The watch goes on before the connection exists, so the first decoded frame is already
        // counted in its arrivals.
        hub_ = testing::PadWatch::hub(*output_);
        session::ConnectOptions connect;
        connect.receive_timeout = receive_timeout;
        auto connection = session::connect(phone_->address(), connect);
        ASSERT_TRUE(connection) << connection.error().message();
        session_ = connection->session;
        context_ = std::move(context);
        // The lambda is mutable because it moves the reader on into the loop, which then owns it
        // alone. The session stays shared: the test reads its counters and stored messages while
        // the loop thread changes them.
        ended_ = std::async(std::launch::async, [this, reader = std::move(connection->reader)]() mutable {
            return session::run(std::move(reader), session_, output_, context_);
        });
        ASSERT_TRUE(phone_->wait_connected(5s));
        ASSERT_TRUE(phone_->wait_for(MessageType::hello, 5s));
    }

    // A phone that says nothing until the test makes it.
    static PhoneOptions quiet() {
        PhoneOptions options;
        options.greet = false;
        return options;
    }

    // Takes the result out of the future, so it works once per test; after that ended_ is no
    // longer valid. A loop that does not end in time gives a readable text for the comparison to
    // fail on instead of hanging the test.
    std::string ending(std::chrono::seconds limit = 20s) {
        if (ended_.wait_for(limit) != std::future_status::ready) return "(still running)";
        return ended_.get().message();
    }

    // A look without waiting. It needs a valid future, so it has to come before ending(), not
    // after.
    bool running() { return ended_.wait_for(0s) != std::future_status::ready; }

    // The loop answers a ping, so it is reading and nothing before it stalled.
    bool answers_ping(std::string_view payload, std::chrono::seconds limit = 10s) {
        // Counting the pongs first keeps earlier ones out of the answer: with two already received
        // it waits for a third and compares the one at index 2.
        const size_t before = phone_->received(MessageType::pong).size();
        if (!phone_->send_frame(MessageType::ping, bytes_of(payload))) return false;
        auto pongs = phone_->wait_for_count(MessageType::pong, before + 1, limit);
        return pongs && (*pongs)[before].text() == payload;
    }

    // A keyframe interval of 30 makes a run of up to 30 units one keyframe followed by deltas.
    // Failure is an EXPECT because the method returns a value; the caller then gets an empty
    // vector.
    std::vector<fake_phone::AccessUnit> encode(size_t count, const std::string& codec = "h264") {
        fake_phone::VideoSourceOptions options;
        options.codec = codec;
        options.keyframe_interval = 30;
        auto units = fake_phone::encode_frames(options, count);
        EXPECT_TRUE(units) << units.error().message();
        return units ? std::move(*units) : std::vector<fake_phone::AccessUnit>{};
    }

    void send_stream_format(const std::string& codec = "h264") {
        // The last two fields, 0 and false, stand for what the JSON leaves out, so the comparison
        // below also depends on the defaults the receiver fills in for absent keys.
        StreamFormat format{codec, 640, 360, 30, 0, false};
        const std::string json = R"({"codec":")" + codec + R"(","width":640,"height":360,"fps":30})";
        ASSERT_TRUE(phone_->send_frame(MessageType::stream_format, bytes_of(json)));
        // When the same format is sent a second time the stored one already matches and this
        // returns at once. Tests that do so rely on the connection keeping its order: frames sent
        // later are read after the new StreamFormat.
        ASSERT_TRUE(wait_stored([&](const SessionState& s) { return s.stream_format == format; }));
    }

    // Polls the stored messages. The condition runs inside with_stored, while the sleep lies
    // outside it, so the loop gets its turn to store between two looks.
    bool wait_stored(const std::function<bool(const SessionState&)>& done, std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (session_->with_stored([&](SessionState& s) { return done(s); })) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // The general poll, used for the atomic counters. The condition runs at least once and again
    // on each turn, and some tests use that to send more video from inside it.
    template <class F>
    bool wait_until(F done, std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Disconnecting ends a loop that still runs. Both checks are needed: start() may have stopped
    // before there was a phone or a loop, and ending() may already have used up the future.
    void TearDown() override {
        if (phone_) phone_->disconnect();
        if (ended_.valid()) ended_.wait_for(20s);
    }

    std::unique_ptr<Phone> phone_;
    std::shared_ptr<VideoOutput> output_;
    std::unique_ptr<testing::PadWatch> hub_;
    std::shared_ptr<Session> session_;
    SessionContext context_;
    // Declared last so that it is destroyed first: the destructor of a future from std::async
    // waits for its task, and the task uses the members above.
    std::future<Error> ended_;
};

// One way to end a session: what the phone does once connected, and the exact text the loop must
// return for it.
struct Ending {
    const char* what;
    std::function<void(Phone&)> act;
    std::string expected;
};

// GoogleTest finds this by name and prints the case's name for a parameter instead of its raw
// bytes.
void PrintTo(const Ending& e, std::ostream* os) { *os << e.what; }

class SessionEnding : public LoopTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(SessionEnding, GivesItsReason) {
    // The short receive timeout is for the silent phone, which ends the session by nothing but
    // waiting; 1.5 s leaves ample room within the 20 s of ending().
    start(quiet(), {}, 1500ms);
    GetParam().act(*phone_);
    EXPECT_EQ(ending(), GetParam().expected);
}

// The texts are compared whole, so a change of wording breaks them. 16'777'217 is one byte over 16
// MiB, and the header alone is enough for the refusal. The column in a parse error is where
// reading stopped: 10 is the length of the cut state text, 14 that of the hello. Control
// characters from the phone come out escaped, so its message can't steer a terminal. The case
// names become test names and may hold letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Ways, SessionEnding,
    ::testing::Values(
        Ending{"closes", [](Phone& p) { p.disconnect(); }, "phone disconnected"},
        Ending{"closes_mid_frame", [](Phone& p) { (void)p.close_mid_frame(4, 100, 10); }, "phone disconnected"},
        Ending{"resets", [](Phone& p) { p.reset(); }, "Connection reset by peer (os error 104)"},
        Ending{"silent", [](Phone&) {}, "phone stopped responding"},
        Ending{"oversized", [](Phone& p) { (void)p.send_header(17, 16'777'217); }, "payload too large: 16777217 bytes"},
        Ending{"error_message", [](Phone& p) { (void)p.send_error({"busy", "camera in use"}); },
               "phone error (busy): camera in use"},
        Ending{"error_without_message",
               [](Phone& p) { (void)p.send_frame(MessageType::error, bytes_of(R"({"code":"x"})")); },
               "phone error (x): "},
        Ending{"error_with_control_characters",
               [](Phone& p) { (void)p.send_error({"x", "bad\x1b[31m\nline"}); },
               "phone error (x): bad\\u{1b}[31m\\nline"},
        Ending{"unreadable_state",
               [](Phone& p) { (void)p.send_frame(MessageType::state, bytes_of(R"({"camera":)")); },
               "EOF while parsing a value at line 1 column 10"},
        Ending{"unreadable_hello",
               [](Phone& p) { (void)p.send_frame(MessageType::hello, bytes_of(R"({"protocol":1})")); },
               "missing field `name` at line 1 column 14"},
        Ending{"unreadable_error",
               [](Phone& p) { (void)p.send_frame(MessageType::error, bytes_of("{}")); },
               "missing field `code` at line 1 column 2"},
        Ending{"unsupported_codec",
               [](Phone& p) {
                   (void)p.send_frame(MessageType::stream_format,
                                      bytes_of(R"({"codec":"vp9","width":640,"height":360,"fps":30})"));
               },
               "unsupported codec: vp9"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(LoopTest, AnotherProtocolVersionGetsTheVersionErrorFirst) {
    start();
    ASSERT_TRUE(phone_->send_hello(Hello{2, "Future phone", "", "", ""}));
    EXPECT_EQ(ending(), "phone speaks protocol v2, we speak v1");
    // The session is already over here, yet the error frame must have reached the phone: the loop
    // sends it before it returns. The refused hello is not stored.
    auto reply = phone_->wait_for(MessageType::error, 5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text(), R"({"code":"version","message":"unsupported protocol version"})");
    EXPECT_FALSE(session_->stored().hello);
}

TEST_F(LoopTest, MessagesAreStoredAsTheyCome) {
    start();
    ASSERT_TRUE(phone_->send_hello());
    ASSERT_TRUE(phone_->send_capabilities());
    ASSERT_TRUE(phone_->send_state());
    ASSERT_TRUE(phone_->send_audio_format({"pcm_s16le", 44100, 2}));
    // The four messages are stored one by one, so the wait is for all of them together.
    // Capabilities are a plain value rather than an optional one, hence the look for a camera.
    ASSERT_TRUE(wait_stored([](const SessionState& s) {
        return s.hello && !s.capabilities.cameras.empty() && s.state && s.audio_format;
    }));
    const auto stored = session_->stored();
    EXPECT_EQ(stored.hello->name, "Fake Phone");
    EXPECT_EQ(stored.state->width, 640u);
    EXPECT_EQ(stored.audio_format->sample_rate, 44100u);
    // Audio in a format the receiver can't use is counted and dropped.
    const std::vector<uint8_t> samples(16, 0);
    ASSERT_TRUE(phone_->send_audio(0, samples));
    // The count goes up on arrival, before the packet's use is decided, so a dropped packet shows
    // here as well.
    ASSERT_TRUE(wait_until([&] { return session_->audio_packets.load() == 1; }));
    EXPECT_TRUE(running());
}

TEST_F(LoopTest, FramesWaitForAKeyframeAfterEachStreamFormat) {
    start();
    auto units = encode(12);
    ASSERT_EQ(units.size(), 12u);
    // Before any StreamFormat: counted as bytes, never decoded or skipped.
    ASSERT_TRUE(phone_->send_video(units[0].keyframe, units[0].pts_us, units[0].data));
    // The byte count covers the access unit's data alone, without the flag and time sent along
    // with it.
    ASSERT_TRUE(wait_until([&] { return session_->video_bytes.load() == units[0].data.size(); }));

    send_stream_format();
    // Units 1 to 3 go as delta frames with no keyframe before them, so the gate opened by the
    // StreamFormat holds back all three.
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(phone_->send_video(false, units[i].pts_us, units[i].data));
    ASSERT_TRUE(wait_until([&] { return session_->frames_skipped.load() == 3; }));
    // Still zero although a keyframe was sent earlier: that one came before the StreamFormat and
    // did not count as decoded.
    EXPECT_EQ(session_->frames_decoded.load(), 0u);

    // The full run starts with its keyframe, which lets all 12 through; the skipped count has to
    // stay at 3.
    for (const auto& unit : units) ASSERT_TRUE(phone_->send_video(unit.keyframe, unit.pts_us, unit.data));
    ASSERT_TRUE(wait_until([&] { return session_->frames_decoded.load() == units.size(); }));
    EXPECT_EQ(session_->frames_skipped.load(), 3u);
    EXPECT_TRUE(hub_->wait_count(1)) << "no decoded frame reached the output";

    // A new StreamFormat makes frames wait again.
    send_stream_format();
    ASSERT_TRUE(phone_->send_video(false, units[1].pts_us, units[1].data));
    // The three skipped earlier and this one: the counters run on across a new StreamFormat.
    ASSERT_TRUE(wait_until([&] { return session_->frames_skipped.load() == 4; }));
    EXPECT_TRUE(running());
}

// Video far faster than it decodes: what the decoder cannot take is counted
// as skipped, the phone is asked for a keyframe, and every frame is counted
// once, decoded or skipped. The counters never go down, even when the
// decoder throws its backlog away: the window reads a lower count as the
// start of another session.
TEST_F(LoopTest, FramesBeyondTheDecodersBacklogAreSkippedAndAKeyframeAsked) {
    start();
    // Eight keyframe intervals, sent as fast as the connection takes them, so that later keyframes
    // can meet a backlog.
    auto units = encode(240);
    ASSERT_EQ(units.size(), 240u);
    send_stream_format();
    std::atomic<int> went_down{0};
    // Samples both counters all through the run. Being a jthread it is stopped and joined even
    // when an assertion leaves the test early, and went_down, declared before it, outlives it.
    std::jthread watch([&](std::stop_token counting) {
        uint64_t decoded = 0, skipped = 0;
        while (!counting.stop_requested()) {
            const uint64_t d = session_->frames_decoded.load(), s = session_->frames_skipped.load();
            if (d < decoded || s < skipped) ++went_down;
            // Each sample is held against the highest value seen, not the last one: after 120,
            // both 100 and 110 count as lower.
            decoded = std::max(decoded, d);
            skipped = std::max(skipped, s);
            std::this_thread::yield();
        }
    });
    // Once a frame was decoded, a keyframe that finds a backlog throws it away.
    for (size_t i = 0; i < 10; ++i) ASSERT_TRUE(phone_->send_video(units[i].keyframe, units[i].pts_us, units[i].data));
    ASSERT_TRUE(hub_->wait_count(1));
    for (size_t i = 10; i < units.size(); ++i) {
        ASSERT_TRUE(phone_->send_video(units[i].keyframe, units[i].pts_us, units[i].data));
    }
    // The outcome is kept rather than asserted here, so the watcher is joined and its count final
    // before anything is judged.
    const bool counted = wait_until([&] { return session_->frames_decoded.load() + session_->frames_skipped.load() == units.size(); });
    watch.request_stop();
    watch.join();
    ASSERT_TRUE(counted) << session_->frames_decoded.load() << " decoded, " << session_->frames_skipped.load() << " skipped";
    EXPECT_EQ(went_down, 0) << "times a counter was seen lower than before";
    EXPECT_GT(session_->frames_skipped.load(), 0u);
    EXPECT_TRUE(phone_->wait_for(MessageType::request_keyframe, 10s));
    EXPECT_TRUE(answers_ping("still here"));
}

TEST_F(LoopTest, DecodeErrorRequestsAKeyframeAndTheSessionGoesOn) {
    start();
    auto units = encode(30);
    send_stream_format();
    for (const auto& unit : units) ASSERT_TRUE(phone_->send_video(unit.keyframe, unit.pts_us, unit.data));
    ASSERT_TRUE(hub_->wait_count(1));

    // Broken sequence parameter sets make the decoder fail; the loop asks
    // the phone for a keyframe and carries on with a fresh decoder. They go
    // as delta frames, so once the loop waits for a keyframe the rest of the
    // run is skipped instead of breaking each fresh decoder again.
    std::mt19937 rng(7);
    // Times carry on from the last real unit, so each later frame is newer than those before it.
    uint64_t pts = units.back().pts_us;
    const bool requested = wait_until([&] {
        // A start code and a header byte whose low five bits are 7 (0x67 & 0x1f), the H.264 type
        // of a sequence parameter set; random bytes follow as its content.
        std::vector<uint8_t> unit = {0, 0, 0, 1, 0x67};
        for (int k = 0; k < 2000; ++k) unit.push_back(static_cast<uint8_t>(rng()));
        (void)phone_->send_video(false, pts += 33'333, unit);
        std::this_thread::sleep_for(2ms);
        return !phone_->received(MessageType::request_keyframe).empty();
    }, 60s);
    ASSERT_TRUE(requested) << "no keyframe request after decode errors";
    ASSERT_TRUE(running());
    EXPECT_TRUE(phone_->received(MessageType::request_keyframe)[0].payload.empty());

    // Taken after the failure, so the frame awaited below must come from the units sent again, not
    // from the first run.
    const size_t before = hub_->arrivals().size();
    for (const auto& unit : units) ASSERT_TRUE(phone_->send_video(unit.keyframe, pts += 33'333, unit.data));
    EXPECT_TRUE(hub_->wait_count(before + 1)) << "decoding did not resume";
    EXPECT_TRUE(answers_ping(R"({"t":9})"));
}

TEST_F(LoopTest, GarbageAccessUnitsNeverCrashOrStall) {
    start();
    auto units = encode(30);
    send_stream_format();
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> junk(1 + rng() % 4000);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        // Every third unit gets a start code in front, so the junk reaches the parsing behind it
        // instead of being passed over as noise.
        if (i % 3 == 0 && junk.size() > 4) junk[0] = junk[1] = junk[2] = 0, junk[3] = 1;  // start codes too
        // The keyframe flag is random too; with deltas alone the gate would hold the junk back
        // from the decoder.
        ASSERT_TRUE(phone_->send_video(rng() % 2 == 0, 33'333u * i, junk));
    }
    // The ping queues behind all 300 units, so its answer shows that each of them was read.
    EXPECT_TRUE(answers_ping("after garbage"));
    const size_t before = hub_->arrivals().size();
    // Beyond the last junk time, 299 * 33'333 = 9'966'567, so the real frames are newer.
    uint64_t pts = 20'000'000;
    // Whatever the garbage left behind, real keyframes decode again (a
    // keyframe request may have rebuilt the decoder meanwhile).
    EXPECT_TRUE(wait_until([&] {
        for (const auto& unit : units) (void)phone_->send_video(unit.keyframe, pts += 33'333, unit.data);
        return hub_->arrivals().size() > before;
    }, 60s));
    EXPECT_TRUE(running());
}

TEST_F(LoopTest, PingsComeBackUnchangedAndOtherTypesAreSkipped) {
    start();
    for (std::string_view payload : {std::string_view(R"({"t":5})"), std::string_view("not json {"), std::string_view()}) {
        EXPECT_TRUE(answers_ping(payload)) << payload;
    }
    // The receiver's own types and unknown ones, however long, are read and skipped.
    const std::vector<uint8_t> big(16 * 1024 * 1024, 0x42);
    ASSERT_TRUE(phone_->send_frame(MessageType::configure, bytes_of(R"({"fps":60})")));
    ASSERT_TRUE(phone_->send_frame(MessageType::request_keyframe, {}));
    // Exactly 16 MiB, the longest payload accepted; the oversized case above is one byte longer
    // and ends the session.
    ASSERT_TRUE(phone_->send_frame(99, big));
    // Payloads too short for their layout are dropped without ending the session.
    ASSERT_TRUE(phone_->send_frame(MessageType::video, std::vector<uint8_t>(8)));
    ASSERT_TRUE(phone_->send_frame(MessageType::audio, std::vector<uint8_t>(7)));
    ASSERT_TRUE(phone_->send_frame(MessageType::audio, std::vector<uint8_t>(9)));
    // The answer comes after the short frames were read, so the zeros checked next are final and
    // not just early.
    EXPECT_TRUE(answers_ping("still here"));
    EXPECT_EQ(session_->video_bytes.load(), 0u);
    EXPECT_EQ(session_->audio_packets.load(), 0u);
    // A pong with a usable "t" gives a round trip.
    ASSERT_TRUE(phone_->send_frame(MessageType::pong, bytes_of(R"({"t":0})")));
    EXPECT_TRUE(wait_stored([](const SessionState& s) { return s.rtt_ms.has_value(); }));
}

TEST_F(LoopTest, RecordingTakesTheSessionsVideoAndSound) {
    auto recorder = std::make_shared<Recorder>();
    SessionContext context;
    context.recorder = recorder;
    PhoneOptions options;
    options.stream_video = true;
    options.stream_audio = true;
    options.keyframe_interval = 15;
    // These options do not come from quiet(): the phone greets and streams by itself. The recorder
    // is shared by the loop, which feeds it, and the test, which starts and stops it.
    start(options, context);
    // Recording starts from the stored stream format and with sound, so both formats have to be
    // there first.
    ASSERT_TRUE(wait_stored([](const SessionState& s) { return s.stream_format && s.audio_format; }));
    const StreamFormat format = *session_->stored().stream_format;

    testing::TempDir tmp;
    auto path = capture::file_name(tmp.path(), "mkv");
    ASSERT_TRUE(path);
    ASSERT_TRUE(capture::start(*recorder, *path, format, true, CaptureFormat::mkv));
    // Counted from the start of the recording, since frames decoded earlier are not in the file.
    // Sixty more span four keyframe intervals of 15, well above the 20 buffers asked for below.
    const uint64_t frames_at_start = session_->frames_decoded.load();
    ASSERT_TRUE(wait_until([&] { return session_->frames_decoded.load() >= frames_at_start + 60; }, 60s));
    capture::stop(*recorder);
    ASSERT_EQ(testing::wait_finished(*recorder), std::vector<std::filesystem::path>{*path});

    const auto report = testing::inspect(*path);
    EXPECT_EQ(report.error, "");
    ASSERT_EQ(report.decoded.count("video"), 1u);
    ASSERT_EQ(report.decoded.count("audio"), 1u);
    EXPECT_GT(report.decoded.at("video").buffers, 20u);
    EXPECT_GT(report.decoded.at("audio").end, GST_SECOND);
}

}  // namespace
}  // namespace vantorel
