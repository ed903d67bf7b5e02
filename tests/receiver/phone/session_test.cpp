// The phone session against the simulated phone on loopback: connecting, the
// receiver's Hello, the heartbeat, round trips and the receiver's own frames.
#include "receiver/phone/session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/fake_phone/phone.hpp"

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using fake_phone::Phone;
using fake_phone::PhoneOptions;
using session::bytes_of;

// A host name file of this content in the folder.
std::filesystem::path write_file(const testing::TempDir& dir, const std::string& name, std::string_view content) {
    const auto file = dir.path() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when its path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

// A phone that only listens and records: it sends nothing of its own.
std::unique_ptr<Phone> quiet_phone(bool answer_pings = true, bool v6 = false) {
    PhoneOptions options;
    // Port 0 lets the system choose a free port; tests read the real one from `address()`.
    if (v6) options.listen_at = net::SocketAddress::v6_loopback(0);
    options.greet = false;
    options.answer_pings = answer_pings;
    auto phone = Phone::start(options);
    // An EXPECT, as ASSERT can't be used in a function that returns a value. A failed start is
    // recorded as a test failure and gives a null pointer.
    EXPECT_TRUE(phone) << phone.error().message();
    return phone ? std::move(*phone) : nullptr;
}

// The time inside a ping's JSON. It must be an unsigned integer; anything else is recorded as a
// failure and gives 0, so the calling test can run on and report the rest.
uint64_t ping_time(const fake_phone::ReceivedFrame& ping) {
    auto value = json::parse(ping.text());
    EXPECT_TRUE(value);
    const json::Value* t = value ? value->find("t") : nullptr;
    EXPECT_TRUE(t && t->if_number() && t->if_number()->kind == json::Number::Kind::unsigned_int) << ping.text();
    return t && t->if_number() ? t->if_number()->u : 0;
}

TEST(SessionConnect, FirstFrameIsTheReceiversExactHello) {
    testing::TempDir dir;
    auto phone = quiet_phone();
    session::ConnectOptions options;
    // The name comes from a file of the test's own, so the expected Hello doesn't depend on the
    // machine the test runs on.
    options.hostname_path = write_file(dir, "hostname", "studio-pc\n");
    auto connection = session::connect(phone->address(), options);
    ASSERT_TRUE(connection) << connection.error().message();
    ASSERT_TRUE(connection->session->address);
    EXPECT_EQ(*connection->session->address, phone->address());
    EXPECT_TRUE(connection->session->alive());

    auto hello = phone->wait_for(MessageType::hello, 10s);
    ASSERT_TRUE(hello);
    // The wait only proves that a Hello arrived; the front of the whole record proves that nothing
    // came before it.
    const auto all = phone->received();
    EXPECT_EQ(all.front().type, static_cast<uint8_t>(MessageType::hello));
    EXPECT_EQ(hello->text(),
              R"({"protocol":1,"name":"studio-pc","app":"Vantorel Receiver","appVersion":"0.1.0","platform":"windows"})");
}

TEST(SessionConnect, ReceiverNameFromTheHostnameFile) {
    testing::TempDir dir;
    struct Case {
        const char* what;
        std::filesystem::path path;
        std::string expected;
    };
    // White space is trimmed at both ends, including the Unicode kinds such as U+3000 and U+00A0,
    // while a space inside the name stays. A readable file with nothing left in it gives an empty
    // name. "Linux PC" is used only when the file can't be read or isn't valid UTF-8: a lone byte
    // 0xE9, or 0xC0 0xAF, an overlong form that UTF-8 forbids.
    const Case cases[] = {
        {"line break at the end", write_file(dir, "a", "kitchen\n"), "kitchen"},
        {"white space both ends", write_file(dir, "b", " \t studio pc\r\n\n"), "studio pc"},
        {"Unicode white space", write_file(dir, "c", "\u3000b\u00fcro\u00a0\n"), "b\u00fcro"},
        {"only white space", write_file(dir, "d", " \n\t "), ""},
        {"empty file", write_file(dir, "e", ""), ""},
        {"not UTF-8", write_file(dir, "f", "caf\xe9\n"), "Linux PC"},
        {"overlong UTF-8", write_file(dir, "g", "\xc0\xafx"), "Linux PC"},
        {"missing file", dir.path() / "none", "Linux PC"},
        {"a folder", dir.path(), "Linux PC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session::receiver_name(c.path), c.expected) << c.what;
    }
    const Hello hello = session::receiver_hello(dir.path() / "none");
    EXPECT_EQ(hello, (Hello{1, "Linux PC", "Vantorel Receiver", "0.1.0", "windows"}));
}

TEST(SessionConnect, RefusedPortGivesTheAddressAndTheCause) {
    for (const bool v6 : {false, true}) {
        // A port that was free a moment ago: nothing listens there now.
        auto listener = net::Listener::bind(v6 ? net::SocketAddress::v6_loopback(0) : net::SocketAddress::v4_loopback(0));
        // A machine without IPv6 skips only that half of the test; a failure to bind on IPv4 is an
        // error.
        if (!listener && v6) {
            std::cerr << "no IPv6 loopback here: " << listener.error().message() << "\n";
            continue;
        }
        ASSERT_TRUE(listener) << listener.error().message();
        const net::SocketAddress address = listener->address();
        // The address is copied before this, since the port number is still needed once the
        // listener is gone.
        listener->close();

        auto connection = session::connect(address);
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().message(),
                  "connecting to " + address.to_string() + ": Connection refused (os error 111)");
        // Two links: the outer text naming the address, and the system's cause beneath it.
        EXPECT_EQ(connection.error().chain().size(), 2u);
    }
}

// An address that doesn't answer, without leaving loopback: a listener with
// a backlog of 0 that never accepts holds one finished connection in its
// queue; the kernel then drops every further SYN, so a connect waits in vain.
TEST(SessionConnect, SilentAddressTimesOutAfterThreeSeconds) {
    auto listener = net::Listener::bind(net::SocketAddress::v4_loopback(0), 0);
    ASSERT_TRUE(listener) << listener.error().message();
    // Must stay in scope to the end of the test: it holds the only place in the queue.
    auto filler = net::Socket::connect(listener->address(), 3s);
    ASSERT_TRUE(filler) << filler.error().message();
    // Without this wait the filler might not be queued yet, and the connect under test could take
    // the free place and succeed.
    pollfd queued{listener->fd(), POLLIN, 0};  // the filler sits in the accept queue
    ASSERT_EQ(::poll(&queued, 1, 10'000), 1);

    const auto before = std::chrono::steady_clock::now();
    auto connection = session::connect(listener->address());
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().message(), "connecting to " + listener->address().to_string() + ": connection timed out");
    EXPECT_EQ(connection.error().kind(), ErrorKind::timed_out);
    // Slightly under three seconds to allow for timer rounding; the upper bound is wide so that a
    // busy machine doesn't fail the test.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 15s);
}

TEST(SessionConnect, ReadingSocketHasTheReceiveTimeout) {
    auto phone = quiet_phone();
    session::ConnectOptions options;
    // Shortened so that the read below gives up quickly.
    options.receive_timeout = 300ms;
    auto connection = session::connect(phone->address(), options);
    ASSERT_TRUE(connection) << connection.error().message();
    session::FrameReader reader(std::move(connection->reader));
    auto frame = session::read_frame(reader);  // the phone says nothing
    ASSERT_FALSE(frame);
    // An expired receive timeout shows as `would_block`, distinct from the `unexpected_eof` of a
    // closed connection.
    EXPECT_EQ(frame.error().kind(), ErrorKind::would_block) << frame.error().message();

    // The reader's socket is also asked for TCP_NODELAY, which keeps small frames from being held
    // back to be merged with later ones. Any value but 0 means it is on.
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(::getsockopt(reader.socket().fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
}

TEST(SessionHeartbeat, PingsAtOnceThenEveryTwoSecondsWithRisingTime) {
    auto phone = quiet_phone();
    auto connection = session::connect(phone->address());
    ASSERT_TRUE(connection) << connection.error().message();
    auto session = connection->session;
    // The thread is given its own copy of the shared pointer, so the session lives at least as
    // long as the loop.
    std::thread heartbeat(session::heartbeat_loop, session);

    // The result is checked only after the join. An ASSERT that returned from the test while the
    // thread was still joinable would end the whole program through `std::terminate`.
    auto pings = phone->wait_for_count(MessageType::ping, 3, 20s);
    session->mark_ended();
    const auto end_asked = std::chrono::steady_clock::now();
    heartbeat.join();
    // Woken at once rather than at its next ping.
    EXPECT_LT(std::chrono::steady_clock::now() - end_asked, 1s);

    ASSERT_TRUE(pings);
    const auto frames = phone->received();
    // One Hello and at least three pings.
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].type, static_cast<uint8_t>(MessageType::hello));
    EXPECT_EQ(frames[1].type, static_cast<uint8_t>(MessageType::ping));  // before any word from the phone

    std::vector<uint64_t> times;
    for (const auto& ping : *pings) {
        // Rebuilding the text from the parsed number shows that the payload holds `t` and nothing
        // else, without spaces.
        EXPECT_EQ(ping.text(), R"({"t":)" + std::to_string(ping_time(ping)) + "}");
        times.push_back(ping_time(ping));
    }
    // Times are in microseconds, so this is 1.5 s, less than the two-second period.
    EXPECT_LT(times[0], 1'500'000u);  // the first leaves at once, not after a period
    for (size_t i = 1; i < times.size(); ++i) {
        // The gap may not fall below the period of 2 s, but it may stretch to just under 5 s on a
        // loaded machine.
        EXPECT_GE(times[i] - times[i - 1], 2'000'000u);
        EXPECT_LT(times[i] - times[i - 1], 5'000'000u);
    }
}

TEST(SessionHeartbeat, EndsQuietlyWhenAPingCannotBeWritten) {
    auto phone = quiet_phone();
    auto connection = session::connect(phone->address());
    ASSERT_TRUE(connection) << connection.error().message();
    // Only the socket is shut and the session isn't marked as ended, so a failed write is the one
    // thing that can stop the loop.
    ASSERT_TRUE(connection->session->shutdown());
    // Still alive, but the writer is shut: the loop returns by itself.
    std::thread heartbeat(session::heartbeat_loop, connection->session);
    // A loop that ignored the write error would leave this join waiting.
    heartbeat.join();
    // The loop doesn't mark the session as ended when it stops; that is left to others.
    EXPECT_TRUE(connection->session->alive());
}

TEST(SessionRoundTrip, PongsFromThePhoneGiveTheRoundTrip) {
    auto phone = quiet_phone();
    auto connection = session::connect(phone->address());
    ASSERT_TRUE(connection) << connection.error().message();
    auto session = connection->session;
    // No round trip is known before the first pong.
    EXPECT_FALSE(session->stored().rtt_ms);
    std::thread heartbeat(session::heartbeat_loop, session);

    // What the receive loop does with every pong.
    session::FrameReader reader(std::move(connection->reader));
    bool got_pong = false;
    // Frames of other types are passed over; the first pong ends the loop.
    while (!got_pong) {
        auto frame = session::read_frame(reader);
        ASSERT_TRUE(frame) << frame.error().message();
        if (frame->type == static_cast<uint8_t>(MessageType::pong)) {
            session::handle_pong(*session, frame->payload);
            got_pong = true;
        }
    }
    session->mark_ended();
    heartbeat.join();
    const auto rtt = session->stored().rtt_ms;
    ASSERT_TRUE(rtt);
    // Loopback answers far faster than this; the bound only catches a wrong unit or a wrong clock.
    EXPECT_GE(*rtt, 0.0);
    EXPECT_LT(*rtt, 2000.0);
}

TEST(SessionRoundTrip, OnlyANonNegativeIntegerTimeCounts) {
    int fds[2];
    // A connected pair of local sockets is enough to build a session without a phone. The other
    // end is owned by `other`, which closes it when the test ends.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    net::Socket other(fds[1]);
    Session session{net::Socket(fds[0]), std::nullopt};
    std::this_thread::sleep_for(5ms);  // the session's clock is past 5000 µs

    // The time sent back is 1000 µs and the session is more than 5000 µs old, so the round trip
    // comes out above 4 ms, which the lower bound below relies on.
    session::handle_pong(session, bytes_of(R"({"t":1000})"));
    ASSERT_TRUE(session.stored().rtt_ms);
    const double first = *session.stored().rtt_ms;
    EXPECT_GE(first, 4.0);
    EXPECT_LT(first, 60'000.0);

    // Ignored: the round trip stays as it was.
    for (const char* payload : {R"({"t":1.5})", R"({"t":-3})", R"({"t":"5"})", R"({"x":1})", "[1]", "not json",
                                R"({"t":18446744073709551616})", "", R"({"t":1e3})"}) {
        // An accepted payload would replace the stored value, so equality with `first` shows that
        // it was ignored. 1e3 is a whole number but is written as floating point, and 2^64 is one
        // too large for the type; neither counts.
        session::handle_pong(session, bytes_of(payload));
        EXPECT_EQ(session.stored().rtt_ms, first) << payload;
    }

    // A time in the receiver's future is a round trip of 0.
    session::handle_pong(session, bytes_of(R"({"t":18446744073709551615})"));
    // The sent time is 2^64 - 1. A plain unsigned subtraction would wrap around to a small
    // positive number, so the result has to be held at exactly 0.
    EXPECT_EQ(session.stored().rtt_ms, 0.0);
}

TEST(SessionSenders, KeyframeRequestsAndConfiguresFromManyThreadsArriveWhole) {
    auto phone = quiet_phone();
    auto connection = session::connect(phone->address());
    ASSERT_TRUE(connection) << connection.error().message();
    auto session = connection->session;
    std::thread heartbeat(session::heartbeat_loop, session);

    std::vector<Configure> configures(4);
    configures[0].fps = 60;
    // One MiB of text, so that a single frame takes many partial writes and another thread has
    // every chance to cut in.
    configures[1].camera = std::string(1024 * 1024, 'y');
    configures[1].torch = true;
    configures[2].zoom = 2.0;
    configures[2].codec = std::string(1024 * 1024, 'x');  // larger than one send can take
    // configures[3]: no field at all, "{}"

    // The phone reads late, so the senders' writes fill the socket buffers
    // and wait there, each with a frame half written.
    phone->set_reading(false);
    // Four senders with 20 rounds each give 80 keyframe requests and 80 configures, with the
    // heartbeat's pings in between.
    constexpr int kEach = 20;
    std::vector<std::thread> senders;
    for (size_t i = 0; i < configures.size(); ++i) {
        // The index is captured by value because the loop changes it while the threads are
        // running; the rest is captured by reference and outlives them thanks to the joins below.
        senders.emplace_back([&, i] {
            for (int n = 0; n < kEach; ++n) {
                EXPECT_TRUE(session::request_keyframe(*session));
                EXPECT_TRUE(session::send_configure(*session, configures[i]));
            }
        });
    }
    // Gives the senders time to fill the buffers and block.
    std::this_thread::sleep_for(300ms);
    // Has to come before the joins: blocked senders can't finish until the phone reads again.
    phone->set_reading(true);
    for (auto& t : senders) t.join();

    const size_t total = configures.size() * kEach;
    ASSERT_TRUE(phone->wait_for_count(MessageType::request_keyframe, total, 20s));
    auto received = phone->wait_for_count(MessageType::configure, total, 20s);
    ASSERT_TRUE(received);
    session->mark_ended();
    heartbeat.join();

    // Counts frames by their full text. Bytes of two frames mixed together would give a text of
    // their own, and so more than four keys.
    std::map<std::string, int> counts;
    for (const auto& frame : *received) ++counts[std::string(frame.text())];
    ASSERT_EQ(counts.size(), configures.size());
    for (const auto& c : configures) EXPECT_EQ(counts[messages::write_configure(c)], kEach);
    EXPECT_EQ(counts["{}"], kEach);
    for (const auto& frame : phone->received(MessageType::request_keyframe)) EXPECT_TRUE(frame.payload.empty());
    // Nothing else arrived: every frame was read whole.
    for (const auto& frame : phone->received()) {
        // The four types are those this side sends in the test: Hello, ping, keyframe request and
        // configure. A reader that had lost its place in the stream would soon meet other values.
        EXPECT_TRUE(std::set<uint8_t>({1, 3, 18, 32}).count(frame.type)) << int(frame.type);
    }
}

TEST(SessionSenders, AfterTheEndAHeldSessionGetsAWriteError) {
    auto phone = quiet_phone();
    auto connection = session::connect(phone->address());
    ASSERT_TRUE(connection) << connection.error().message();
    auto session = connection->session;
    // Lets the Hello through before the socket is shut, so the connection is known to have worked.
    ASSERT_TRUE(phone->wait_for(MessageType::hello, 10s));

    // What the worker does when the session ends.
    session->mark_ended();
    ASSERT_TRUE(session->shutdown());
    // The shared pointer is still held, so calls on the session stay valid after its end; they
    // report failure instead of writing.
    EXPECT_FALSE(session::request_keyframe(*session));
    Configure configure;
    configure.fps = 30;
    EXPECT_FALSE(session::send_configure(*session, configure));
    // Once the phone has seen the end of the connection no further frame can arrive, so the empty
    // lists below are final.
    ASSERT_TRUE(phone->wait_disconnected(10s));
    EXPECT_TRUE(phone->received(MessageType::request_keyframe).empty());
    EXPECT_TRUE(phone->received(MessageType::configure).empty());
}

TEST(CurrentSessionSlot, HoldsOneSessionAndShutsItDown) {
    CurrentSession slot;
    EXPECT_EQ(slot.get(), nullptr);
    // False means there was no session to shut down.
    EXPECT_FALSE(slot.shutdown());

    auto phone = quiet_phone();
    auto first = session::connect(phone->address());
    ASSERT_TRUE(first) << first.error().message();
    slot.put(first->session);
    EXPECT_EQ(slot.get(), first->session);

    // Shutting the writing socket down ends the reading side too.
    session::FrameReader reader(std::move(first->reader));
    EXPECT_TRUE(slot.shutdown());
    auto frame = session::read_frame(reader);
    ASSERT_FALSE(frame);
    // The reader and the session's writer belong to one connection, so the blocked side sees an
    // orderly end and not a timeout.
    EXPECT_EQ(frame.error().kind(), ErrorKind::unexpected_eof);

    // A new session replaces the old one; the old one is released.
    std::weak_ptr<Session> old = first->session;
    // Drops the test's own reference, leaving the slot as the owner. Otherwise the old session
    // could not expire when it is replaced.
    first->session.reset();
    auto second = session::connect(phone->address());
    ASSERT_TRUE(second) << second.error().message();
    slot.put(second->session);
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(slot.get(), second->session);
    // Clearing empties the slot, while `second` still holds its session.
    slot.clear();
    EXPECT_EQ(slot.get(), nullptr);
}

}  // namespace
}  // namespace vantorel
