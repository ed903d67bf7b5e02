// The phone simulator behaves like the phone app: greeting, real video and
// sound, pongs, following Configure, one receiver after another, and each of
// its misbehaviours as the receiver sees it.
#include "receiver/phone/session.hpp"
#include "tests/support/process.hpp"
#include "tools/fake_phone/phone.hpp"
#include "tools/fake_phone/phone_messages.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>

namespace vantorel::fake_phone {
namespace {

using session::bytes_of;

using namespace std::chrono_literals;

// Frames carry their type as a plain byte, so that a type outside the enum can be held too.
// Comparisons therefore go through this.
constexpr uint8_t code(MessageType type) { return static_cast<uint8_t>(type); }

// The receiver's side in these tests: a session whose frames a background
// thread reads and keeps, so the phone's writes never back up.
class Receiver {
public:
    // When connecting fails, the failure is noted and session_ stays null with no thread running.
    // close() copes with that, but session() needs a connection.
    explicit Receiver(const net::SocketAddress& phone) {
        auto connection = session::connect(phone);
        if (!connection) {
            ADD_FAILURE() << connection.error().message();
            return;
        }
        session_ = connection->session;
        // The thread starts in the constructor's body, when the mutex, the condition and the frame
        // list declared after thread_ already exist. The lambda is mutable so that it can move the
        // socket on to read_all.
        thread_ = std::thread([this, socket = std::move(connection->reader)]() mutable { read_all(std::move(socket)); });
    }
    ~Receiver() { close(); }

    Session& session() { return *session_; }
    // The shutdown comes before the join because read_all returns only when a read fails. A second
    // call finds the thread no longer joinable, so a test may close early and the destructor may
    // close again. After the join nothing touches the members any more.
    void close() {
        if (session_) (void)session_->shutdown();
        if (thread_.joinable()) thread_.join();
    }

    // Waits until the predicate holds over the frames read so far.
    bool wait_until(const std::function<bool(const std::vector<session::Frame>&)>& done,
                    std::chrono::milliseconds limit = 20s) {
        // The predicate runs with mutex_ held, so it must look only at the frames it is given.
        // Calling frames() or another locking method from it would deadlock.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(frames_); });
    }
    // Gives a copy of the earliest frame of this type, even one read long before the call, or
    // nothing after the limit. The copy is made under the lock, since frames_ may move its
    // elements when it grows.
    std::optional<session::Frame> wait_for(MessageType type, std::chrono::milliseconds limit = 20s) {
        std::optional<session::Frame> found;
        wait_until([&](const auto& frames) {
            for (const auto& f : frames) {
                if (f.type == code(type)) {
                    found = f;
                    return true;
                }
            }
            return false;
        }, limit);
        return found;
    }
    // Waits for the end of reading; gives the read error that ended it.
    std::optional<Error> wait_end(std::chrono::milliseconds limit = 20s) {
        // An empty result means that the connection was still being read at the limit. The error
        // stays in end_, so a call after the end returns at once.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return end_.has_value(); });
        return end_;
    }
    std::vector<session::Frame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<session::Frame> frames(MessageType type) {
        std::vector<session::Frame> out;
        // frames() returns a copy, so moving the payloads out of it leaves the stored frames
        // whole.
        for (auto& f : frames()) {
            if (f.type == code(type)) out.push_back(std::move(f));
        }
        return out;
    }

private:
    void read_all(net::Socket socket) {
        session::FrameReader reader(std::move(socket));
        for (;;) {
            // The read blocks without the lock, so tests can look at the frames while nothing
            // arrives. The lock is taken only to store the result and wake the waiters.
            auto frame = session::read_frame(reader);
            std::lock_guard lock(mutex_);
            if (!frame) {
                // The first failed read ends the thread, so end_ is set once. Frames read before
                // it stay available.
                end_ = std::move(frame).error();
                changed_.notify_all();
                return;
            }
            frames_.push_back(std::move(*frame));
            changed_.notify_all();
        }
    }

    std::shared_ptr<Session> session_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<session::Frame> frames_;
    std::optional<Error> end_;
};

size_t count_of(const std::vector<session::Frame>& frames, MessageType type) {
    size_t n = 0;
    for (const auto& f : frames) n += f.type == code(type) ? 1 : 0;
    return n;
}

std::unique_ptr<Phone> start_phone(PhoneOptions options) {
    auto phone = Phone::start(std::move(options));
    EXPECT_TRUE(phone) << phone.error().message();
    return phone ? std::move(*phone) : nullptr;
}

PhoneOptions small_video(const std::string& codec = "h264") {
    PhoneOptions options;
    options.state.codec = codec;
    options.state.width = 320;
    options.state.height = 240;
    options.stream_video = true;
    return options;
}

class StreamingPhone : public ::testing::TestWithParam<const char*> {};

// Waits for enough video and sound, then checks the greeting, the formats and the order and times
// of the frames. It runs once for each codec.
TEST_P(StreamingPhone, GreetsThenStreamsRealVideoAndSound) {
    PhoneOptions options = small_video(GetParam());
    options.stream_audio = true;
    auto phone = start_phone(options);
    Receiver receiver(phone->address());
    ASSERT_TRUE(receiver.wait_until([](const auto& frames) {
        return count_of(frames, MessageType::video) >= 10 && count_of(frames, MessageType::audio) >= 5;
    })) << "frames so far: " << receiver.frames().size();

    // One copy serves the checks by index and the walk below, while the reader thread goes on
    // adding frames to its own list.
    const auto frames = receiver.frames();
    // The greeting answers the receiver's Hello, in the phone's order.
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(frames[0].type, code(MessageType::hello));
    EXPECT_EQ(frames[1].type, code(MessageType::capabilities));
    EXPECT_EQ(frames[2].type, code(MessageType::state));
    auto hello = messages::read_hello(messages::as_text(frames[0].payload));
    ASSERT_TRUE(hello) << hello.error().message();
    EXPECT_EQ(hello->protocol, 1u);
    EXPECT_EQ(hello->name, "Fake Phone");
    auto capabilities = messages::read_capabilities(messages::as_text(frames[1].payload));
    ASSERT_TRUE(capabilities) << capabilities.error().message();
    EXPECT_EQ(*capabilities, default_capabilities());
    auto state = messages::read_state(messages::as_text(frames[2].payload));
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->codec, GetParam());
    EXPECT_TRUE(state->audio);

    auto format = receiver.wait_for(MessageType::stream_format);
    ASSERT_TRUE(format);
    auto stream_format = messages::read_stream_format(messages::as_text(format->payload));
    ASSERT_TRUE(stream_format) << stream_format.error().message();
    // The expected values are the codec and size asked for, with 30 frames a second, no rotation
    // and no mirroring.
    EXPECT_EQ(*stream_format, (StreamFormat{GetParam(), 320, 240, 30, 0, false}));
    auto audio_format = receiver.wait_for(MessageType::audio_format);
    ASSERT_TRUE(audio_format);
    EXPECT_EQ(messages::read_audio_format(messages::as_text(audio_format->payload)).value(), default_audio_format());

    // Video: the StreamFormat first, then access units starting at a keyframe.
    bool format_seen = false;
    bool first_video = true;
    uint64_t last_video_pts = 0;
    uint64_t last_audio_pts = 0;
    size_t audio_seen = 0;
    for (const auto& frame : frames) {
        if (frame.type == code(MessageType::stream_format)) format_seen = true;
        if (frame.type == code(MessageType::video)) {
            // The flag is set by a frame earlier in the list, so video ahead of its StreamFormat
            // fails here.
            ASSERT_TRUE(format_seen);
            auto video = session::parse_video(frame.payload);
            ASSERT_TRUE(video);
            if (first_video) {
                EXPECT_TRUE(video->keyframe);
            }
            ASSERT_GE(video->data.size(), 4u);
            EXPECT_TRUE(video->data[0] == 0 && video->data[1] == 0);  // a start code
            // The first access unit has no predecessor to compare with. After it the times must
            // grow strictly, so two equal ones fail as well.
            if (!first_video) {
                EXPECT_GT(video->pts_us, last_video_pts);
            }
            last_video_pts = video->pts_us;
            first_video = false;
        }
        if (frame.type == code(MessageType::audio)) {
            auto audio = session::parse_audio(frame.payload);
            ASSERT_TRUE(audio);
            EXPECT_EQ(audio->samples.size(), 960u * 2);  // 20 ms, mono, 16-bit
            // The count is raised after the comparison, so the first packet is skipped. From the
            // second on, each must start exactly 20,000 µs after the one before, which rules out
            // gaps and overlaps.
            if (audio_seen++ > 0) {
                EXPECT_EQ(audio->pts_us - last_audio_pts, 20'000u);
            }
            last_audio_pts = audio->pts_us;
        }
    }
    // The phone counts a frame once its send returned, which may be just
    // after the receiver read it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (phone->video_frames_sent() < 10u && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(phone->video_frames_sent(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamingPhone, ::testing::Values("h264", "hevc"));

// A change of camera, size and rate must restart the video, while a change of torch and sound must
// not. Both parts use one connection, so the counts of the second include the frames of the first.
TEST(FakePhone, ConfigureChangesTheStateAndRestartsTheVideo) {
    auto phone = start_phone(small_video());
    Receiver receiver(phone->address());
    ASSERT_TRUE(receiver.wait_until([](const auto& f) { return count_of(f, MessageType::video) >= 3; }));

    Configure change;
    change.camera = "front";
    change.width = 640;
    change.height = 360;
    change.fps = 15;
    change.torch = true;
    ASSERT_TRUE(session::send_configure(receiver.session(), change));
    // A new State, then a new StreamFormat followed by a keyframe.
    ASSERT_TRUE(receiver.wait_until([](const auto& frames) {
        bool format = false;
        for (const auto& f : frames) {
            if (f.type == code(MessageType::stream_format)) {
                auto read = messages::read_stream_format(messages::as_text(f.payload));
                // A StreamFormat of another width sets the flag back to false. Video of the old
                // 320x240 stream still on its way therefore does not end the wait.
                format = read && read->width == 640;
            } else if (format && f.type == code(MessageType::video)) {
                return true;
            }
        }
        return false;
    }));
    const auto states = receiver.frames(MessageType::state);
    // One State belongs to the greeting and one answers the Configure. The wait for new video has
    // already ended, so the answer is in the list by now.
    ASSERT_EQ(states.size(), 2u);
    auto state = messages::read_state(messages::as_text(states[1].payload));
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->camera, "front");
    EXPECT_EQ(state->width, 640u);
    EXPECT_EQ(state->height, 360u);
    EXPECT_EQ(state->fps, 15u);
    EXPECT_TRUE(state->torch);
    // What the phone announced must also be what it holds itself.
    EXPECT_EQ(phone->state(), *state);
    bool after_new_format = false;
    for (const auto& f : receiver.frames()) {
        if (f.type == code(MessageType::stream_format)) {
            auto read = messages::read_stream_format(messages::as_text(f.payload));
            // The rate is checked with the width here, so the frame examined next belongs to a
            // stream with both changes.
            after_new_format = read && read->width == 640 && read->fps == 15;
        } else if (after_new_format && f.type == code(MessageType::video)) {
            EXPECT_TRUE(session::parse_video(f.payload)->keyframe);
            // Only the first frame after the new format has to be a keyframe, so the walk stops
            // there.
            break;
        }
    }

    // Settings that leave the video alone: a State only. An unknown camera is
    // ignored. The microphone brings an AudioFormat and sound.
    Configure light;
    light.torch = false;
    light.camera = "no-such-camera";
    light.audio = true;
    ASSERT_TRUE(session::send_configure(receiver.session(), light));
    ASSERT_TRUE(receiver.wait_until([](const auto& f) { return count_of(f, MessageType::audio) >= 2; }));
    // Still the first format and the one from the restart: a third would mean that the torch, the
    // sound or the unknown camera had restarted the video.
    EXPECT_EQ(receiver.frames(MessageType::stream_format).size(), 2u);
    auto last = messages::read_state(messages::as_text(receiver.frames(MessageType::state).back().payload));
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->torch);
    EXPECT_TRUE(last->audio);
    // The camera of the first Configure stays, while the other settings sent along with the
    // unknown name take effect.
    EXPECT_EQ(last->camera, "front");
    EXPECT_EQ(phone->received(MessageType::configure).size(), 2u);
}

TEST(FakePhone, KeyframeRequestBringsAKeyframeSoon) {
    PhoneOptions options = small_video();
    options.keyframe_interval = 100000;  // no keyframe of its own after the first
    auto phone = start_phone(options);
    Receiver receiver(phone->address());
    ASSERT_TRUE(receiver.wait_until([](const auto& f) { return count_of(f, MessageType::video) >= 3; }));
    // Only frames from this index on count below. The keyframe that opens the stream lies before
    // it and cannot pass for the answer.
    const size_t before = receiver.frames().size();
    ASSERT_TRUE(session::request_keyframe(receiver.session()));
    ASSERT_TRUE(receiver.wait_until([&](const auto& frames) {
        for (size_t i = before; i < frames.size(); ++i) {
            if (frames[i].type == code(MessageType::video) && session::parse_video(frames[i].payload)->keyframe) {
                return true;
            }
        }
        return false;
    }));
}

TEST(FakePhone, AnswersPingsByteForByteUnlessTold) {
    PhoneOptions options;
    // Without a greeting, the test deals with pings and pongs alone.
    options.greet = false;
    auto phone = start_phone(options);
    Receiver receiver(phone->address());
    auto write_ping = [&](std::string_view payload) {
        return receiver.session().write_frame(MessageType::ping, bytes_of(payload));
    };
    // The payload is deliberately not valid JSON: a phone that parsed it and wrote it anew could
    // not give back the same bytes.
    ASSERT_TRUE(write_ping("not json {"));
    auto pong = receiver.wait_for(MessageType::pong);
    ASSERT_TRUE(pong);
    EXPECT_EQ(messages::as_text(pong->payload), "not json {");

    // Silent to this ping; the next one, after answering is on again, is
    // answered, and nothing came in between.
    phone->set_answer_pings(false);
    ASSERT_TRUE(write_ping(R"({"t":1})"));
    // Waits until the phone has taken the second ping before answers are switched on again.
    // Without this, that ping could arrive after the switch and be answered. The count is 2
    // because the first ping is included.
    ASSERT_TRUE(phone->wait_for_count(MessageType::ping, 2, 10s));
    phone->set_answer_pings(true);
    ASSERT_TRUE(write_ping(R"({"t":2})"));
    ASSERT_TRUE(receiver.wait_until([](const auto& f) { return count_of(f, MessageType::pong) >= 2; }));
    const auto pongs = receiver.frames(MessageType::pong);
    // A late answer to the silent ping would come before the one to the last ping. It would then
    // show up here as a third pong or below as the wrong payload.
    ASSERT_EQ(pongs.size(), 2u);
    EXPECT_EQ(messages::as_text(pongs[1].payload), R"({"t":2})");
}

// Each case pairs something the phone does with what the receiver must see of it. The cases share
// no phone and no connection, because several of them end the connection.
TEST(FakePhone, MisbehavesAsAsked) {
    struct Case {
        const char* what;
        std::function<Status(Phone&)> act;
        std::function<void(Receiver&)> check;
    };
    // Gives the first frame of the type, waiting for it if needed. After a time-out it notes a
    // failure and returns an empty frame, so the caller can still read a payload.
    auto last_frame = [](Receiver& r, MessageType type) {
        auto f = r.wait_for(type);
        EXPECT_TRUE(f);
        return f.value_or(session::Frame{});
    };
    const Case cases[] = {
        {"oversized length", [](Phone& p) { return p.send_header(code(MessageType::video), 16'777'217); },
         [](Receiver& r) {
             auto end = r.wait_end();
             ASSERT_TRUE(end);
             // The length is one byte more than 16 MiB (16 * 1,048,576 = 16,777,216). It is
             // refused on the header alone, with no payload read.
             EXPECT_EQ(end->message(), "payload too large: 16777217 bytes");
         }},
        {"close mid-frame", [](Phone& p) { return p.close_mid_frame(code(MessageType::video), 100, 10); },
         [](Receiver& r) {
             auto end = r.wait_end();
             ASSERT_TRUE(end);
             // An end of the connection inside a frame has its own error kind, which sets it apart
             // from the reset in the next case.
             EXPECT_EQ(end->kind(), ErrorKind::unexpected_eof);
         }},
        {"reset", [](Phone& p) { p.reset(); return Status{}; },
         [](Receiver& r) {
             auto end = r.wait_end();
             ASSERT_TRUE(end);
             // 104 is ECONNRESET on Linux, so the expected text is tied to that platform.
             EXPECT_EQ(end->message(), "Connection reset by peer (os error 104)");
         }},
        {"error message", [](Phone& p) { return p.send_error({"busy", "camera in use"}); },
         [&](Receiver& r) {
             auto error = messages::read_error_msg(messages::as_text(last_frame(r, MessageType::error).payload));
             ASSERT_TRUE(error);
             EXPECT_EQ(*error, (ErrorMsg{"busy", "camera in use"}));
         }},
        {"other protocol", [](Phone& p) { return p.send_hello(Hello{2, "Future Phone", "", "", ""}); },
         [&](Receiver& r) {
             auto hello = messages::read_hello(messages::as_text(last_frame(r, MessageType::hello).payload));
             ASSERT_TRUE(hello);
             // A Hello with another protocol number still parses. The number reaches the caller,
             // who can then judge it.
             EXPECT_EQ(hello->protocol, 2u);
         }},
        {"garbage access unit", [](Phone& p) { return p.send_garbage_video(1000); },
         [&](Receiver& r) {
             const auto frame = last_frame(r, MessageType::video);
             auto video = session::parse_video(frame.payload);
             ASSERT_TRUE(video);
             // The bytes are garbage but the frame around them is well formed, so parse_video
             // accepts it and even reports a keyframe.
             EXPECT_TRUE(video->keyframe);
             EXPECT_EQ(video->data.size(), 1000u);
         }},
        {"any type, any bytes",
         [](Phone& p) {
             // A frame written by hand: type 200, the length 2 in four bytes with the highest
             // first, then the two payload bytes.
             const uint8_t raw[] = {200, 0, 0, 0, 2, 0xAB, 0xCD};
             return p.send_bytes(raw);
         },
         [](Receiver& r) {
             // With no greeting the first frame to arrive must be the handmade one, so the wait
             // takes a frame of whatever type.
             ASSERT_TRUE(r.wait_until([](const auto& f) { return !f.empty(); }));
             const auto frame = r.frames().front();
             EXPECT_EQ(frame.type, 200);
             EXPECT_EQ(frame.payload, (std::vector<uint8_t>{0xAB, 0xCD}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PhoneOptions options;
        options.greet = false;
        auto phone = start_phone(options);
        Receiver receiver(phone->address());
        // The receiver's connect can succeed before the phone has accepted the connection, and the
        // act needs one to work on.
        ASSERT_TRUE(phone->wait_connected(10s));
        ASSERT_TRUE(c.act(*phone));
        // An ASSERT inside a check leaves only that lambda, so the remaining cases still run. The
        // ASSERTs in this loop end the whole test.
        c.check(receiver);
    }
}

TEST(FakePhone, FreezeStopsEverythingButKeepsTheConnection) {
    auto phone = start_phone(small_video());
    Receiver receiver(phone->address());
    ASSERT_TRUE(receiver.wait_until([](const auto& f) { return count_of(f, MessageType::video) >= 2; }));
    phone->freeze();
    // Taken after freeze() has returned, so the equality below also demands that no frame is
    // counted from then on.
    const size_t sent = phone->video_frames_sent();
    ASSERT_TRUE(receiver.session().write_frame(MessageType::ping, bytes_of(R"({"t":5})")));
    // The frozen phone still reads: the ping must arrive before the checks below, or a missing
    // pong would say nothing.
    ASSERT_TRUE(phone->wait_for(MessageType::ping, 10s));
    EXPECT_TRUE(phone->connected());
    EXPECT_EQ(phone->video_frames_sent(), sent);
    EXPECT_TRUE(receiver.frames(MessageType::pong).empty());
}

TEST(FakePhone, ServesOneReceiverAfterAnother) {
    PhoneOptions options;
    auto phone = start_phone(options);
    for (int round = 1; round <= 2; ++round) {
        Receiver receiver(phone->address());
        ASSERT_TRUE(receiver.wait_for(MessageType::state)) << "round " << round;
        // The phone sees the end only once this side has shut down, so the close comes before the
        // wait. The wait then keeps the next round from connecting while the old connection is
        // still being served.
        receiver.close();
        ASSERT_TRUE(phone->wait_disconnected(10s));
    }
    EXPECT_EQ(phone->connections(), 2u);
    // The record of received frames outlives a connection. Each entry carries the number of its
    // connection, counted from 1.
    const auto hellos = phone->received(MessageType::hello);
    ASSERT_EQ(hellos.size(), 2u);
    EXPECT_EQ(hellos[0].connection, 1u);
    EXPECT_EQ(hellos[1].connection, 2u);
}

TEST(FakePhone, ListensOnLoopbackOnly) {
    PhoneOptions options;
    // The wildcard address would accept connections from other machines, so start must refuse it.
    // Port 0 means that the system picks a free one.
    options.listen_at = *net::SocketAddress::parse("0.0.0.0:0");
    auto phone = Phone::start(options);
    ASSERT_FALSE(phone);
    EXPECT_EQ(phone.error().message(), "the fake phone listens on 127.0.0.1 or [::1] only, not 0.0.0.0:0");

    options.listen_at = net::SocketAddress::v6_loopback(0);
    auto v6 = start_phone(options);
    Receiver receiver(v6->address());
    EXPECT_TRUE(receiver.wait_for(MessageType::hello));
}

// --- the program --------------------------------------------------------

const std::string kProgram = std::string(VANTOREL_BINARY_DIR) + "/bin/fake_phone";

// Runs the built program as a process of its own. Port 0 avoids clashes between tests, and the
// port really used is read from the first line of output.
TEST(FakePhoneProgram, StreamsToAReceiverUntilStopped) {
    testing::Process program({kProgram, "--port", "0", "--name", "Desk Phone", "--size", "320x240", "--fps", "15"});
    const auto lines = program.wait_lines(1, 20s);
    ASSERT_FALSE(lines.empty()) << program.error_text();
    const std::string& line = lines[0];
    // rfind with position 0 looks at the start of the line only, so this is a test for the prefix.
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    auto address = net::SocketAddress::parse(line.substr(std::string("listening on ").size()));
    ASSERT_TRUE(address) << line;

    {
        // The inner block closes the receiver before the program is told to stop.
        Receiver receiver(*address);
        // The Hello and the StreamFormat are sent ahead of the first video frame, so both at(0)
        // calls below find their frame.
        ASSERT_TRUE(receiver.wait_until([](const auto& f) { return count_of(f, MessageType::video) >= 1; }));
        auto hello = messages::read_hello(messages::as_text(receiver.frames(MessageType::hello).at(0).payload));
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->name, "Desk Phone");
        auto format = messages::read_stream_format(
            messages::as_text(receiver.frames(MessageType::stream_format).at(0).payload));
        ASSERT_TRUE(format);
        // No codec was given on the command line, so h264 is the program's own default.
        EXPECT_EQ(*format, (StreamFormat{"h264", 320, 240, 15, 0, false}));
    }
    program.terminate();
    // Being stopped from outside counts as a normal end, with exit code 0.
    EXPECT_EQ(program.wait_exit(20s), 0);
}

TEST(FakePhoneProgram, BadArgumentsExitWithTwo) {
    // One bad argument per run, so each must be refused by itself: a size without a height, a host
    // that is not loopback, an unsupported codec and a rate of zero.
    for (const char* bad : {"--size=12", "--host=192.168.1.5", "--codec=vp9", "--fps=0"}) {
        testing::Process program({kProgram, bad});
        EXPECT_EQ(program.wait_exit(20s), 2) << bad;
    }
}

}  // namespace
}  // namespace vantorel::fake_phone
