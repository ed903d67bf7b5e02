// Wire frames over real socket pairs.
#include "receiver/phone/wire.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <numeric>
#include <thread>

namespace vantorel::session {
namespace {

using namespace std::chrono_literals;

// Sends frames through a connected pair of local stream sockets and checks what comes out at the
// other end. The read tests move the reading socket into a FrameReader and call read_frame, which
// either yields a type and payload or an error whose kind tells how the stream failed. Where the
// payload is large or timing matters, a second thread acts on the socket while the main thread
// reads, and it is joined before the test ends. The last two tests need no sockets and check the
// byte layout of video and audio payloads.
struct SocketPair {
    net::Socket reader;
    net::Socket writer;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        reader = net::Socket(fds[0]);
        writer = net::Socket(fds[1]);
    }
};

// Builds the five header bytes by hand, so a test can announce a length it never sends. The length
// goes out most significant byte first: 300 becomes 0, 0, 1, 44.
std::vector<uint8_t> header(uint8_t type, uint32_t length) {
    return {type, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

TEST(WireFrame, WritesTypeBigEndianLengthAndPayloadInOneBuffer) {
    SocketPair pair;
    const std::vector<uint8_t> payload = {'a', 'b', 'c'};
    ASSERT_TRUE(write_frame(pair.writer, MessageType::ping, payload));
    uint8_t got[8];
    // The array has room for exactly the 5 header bytes and 3 payload bytes, so a single read can
    // return the whole frame.
    auto n = pair.reader.recv_some(got);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::vector<uint8_t>(got, got + *n), (std::vector<uint8_t>{32, 0, 0, 0, 3, 'a', 'b', 'c'}));
}

TEST(WireFrame, FrameFedOneByteAtATimeIsReassembled) {
    SocketPair pair;
    std::vector<uint8_t> bytes = header(4, 300);
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<uint8_t>(i));
    // An empty frame follows directly, which shows that the reader stops at the first frame's end
    // and that length 0 yields an empty payload.
    auto trailing = header(18, 0);
    bytes.insert(bytes.end(), trailing.begin(), trailing.end());

    // 310 separate sends (5 + 300 + 5) with pauses between them make the reader meet partial
    // headers and partial payloads.
    std::thread feeder([&] {
        for (uint8_t b : bytes) {
            ASSERT_TRUE(pair.writer.send_all({&b, 1}));
            std::this_thread::sleep_for(50us);
        }
    });
    FrameReader reader(std::move(pair.reader));
    auto first = read_frame(reader);
    auto second = read_frame(reader);
    feeder.join();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->type, 4);
    ASSERT_EQ(first->payload.size(), 300u);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(first->payload[i], static_cast<uint8_t>(i));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, 18);
    EXPECT_TRUE(second->payload.empty());
}

TEST(WireFrame, PayloadLargerThanTheReaderBufferArrivesWhole) {
    // Reads past the 1 MiB buffer go straight into the payload.
    SocketPair pair;
    // The extra 17 bytes keep the size from being a multiple of the buffer, so the last piece is a
    // partial one.
    std::vector<uint8_t> payload(3 * 1024 * 1024 + 17);
    // The values wrap after 255, so lost or shifted bytes show up unless the shift is a multiple
    // of 256.
    std::iota(payload.begin(), payload.end(), uint8_t{0});
    // Two frames of 3 MiB are more than a socket normally buffers, so sending on the main thread
    // would block before anything is read.
    std::thread sender([&] {
        ASSERT_TRUE(write_frame(pair.writer, MessageType::video, payload));
        ASSERT_TRUE(write_frame(pair.writer, MessageType::ping, payload));
    });
    FrameReader reader(std::move(pair.reader));
    for (int i = 0; i < 2; ++i) {
        auto frame = read_frame(reader);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_TRUE(frame->payload == payload);
    }
    sender.join();
}

TEST(WireFrame, LengthLimitIsSixteenMebibytes) {
    SocketPair pair;
    // A payload of exactly kMaxPayload bytes is still accepted; the first refused length is one
    // more.
    std::vector<uint8_t> payload(kMaxPayload, 0x5A);
    std::thread sender([&] {
        ASSERT_TRUE(write_frame(pair.writer, 99, payload));
        // Only the header of the oversized frame: the reader must not wait for its payload.
        ASSERT_TRUE(pair.writer.send_all(header(17, kMaxPayload + 1)));
    });
    FrameReader reader(std::move(pair.reader));
    auto accepted = read_frame(reader);
    ASSERT_TRUE(accepted) << accepted.error().message();
    EXPECT_EQ(accepted->payload.size(), kMaxPayload);
    // The writer stays open and sends nothing more, so the refusal has to come from the length
    // field alone. Waiting for the payload would hang here.
    auto refused = read_frame(reader);
    sender.join();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "payload too large: 16777217 bytes");
    EXPECT_EQ(refused.error().kind(), ErrorKind::invalid_data);
}

TEST(WireFrame, EndOfStreamAnywhereIsUnexpectedEof) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The header promises 10 bytes and only one follows.
    auto mid_payload = header(4, 10);
    mid_payload.push_back('{');
    const Case cases[] = {
        {"between frames", {}},
        {"inside the header", {4, 0, 0}},
        {"inside the payload", mid_payload},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        ASSERT_TRUE(pair.writer.send_all(c.bytes));
        // Closing the writer gives the reader its end of stream; with the writer open, read_frame
        // would wait for more bytes.
        pair.writer.close();
        FrameReader reader(std::move(pair.reader));
        auto frame = read_frame(reader);
        ASSERT_FALSE(frame) << c.name;
        // A close between frames gives the same kind and message as a cut frame, so callers can't
        // tell the two apart by the error.
        EXPECT_EQ(frame.error().kind(), ErrorKind::unexpected_eof) << c.name;
        EXPECT_EQ(frame.error().message(), "failed to fill whole buffer") << c.name;
    }
}

TEST(WireFrame, ShutdownOfTheConnectionEndsABlockedRead) {
    SocketPair pair;
    // Taken before the socket moves into the FrameReader. Both descriptors refer to one
    // connection, so a shutdown through this one also wakes a read blocked on the other.
    auto writer_dup = pair.reader.duplicate();
    ASSERT_TRUE(writer_dup);
    FrameReader reader(std::move(pair.reader));
    std::thread kicker([&] {
        // Gives read_frame time to block. If it starts later than this, the shutdown still holds
        // and the result is the same.
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(writer_dup->shutdown_both());
    });
    auto frame = read_frame(reader);
    kicker.join();
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind(), ErrorKind::unexpected_eof);
}

TEST(WireFrame, ReceiveTimeOutIsWouldBlock) {
    SocketPair pair;
    // The timeout belongs to the socket and so survives the move into the FrameReader. The writer
    // stays open and silent; closing it would give an end of stream instead.
    ASSERT_TRUE(pair.reader.set_recv_timeout(100ms));
    FrameReader reader(std::move(pair.reader));
    auto frame = read_frame(reader);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind(), ErrorKind::would_block);
}

TEST(WireFrame, SendJsonWritesCompactSortedObject) {
    SocketPair pair;
    json::Value::Object object;
    // Inserted before "code" but expected after it, so the output follows key order and not
    // insertion order.
    object.emplace("message", json::Value("unsupported protocol version"));
    object.emplace("code", json::Value("version"));
    ASSERT_TRUE(send_json(pair.writer, 127, json::Value(std::move(object))));
    FrameReader reader(std::move(pair.reader));
    auto frame = read_frame(reader);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, 127);
    EXPECT_EQ(std::string(frame->payload.begin(), frame->payload.end()),
              R"({"code":"version","message":"unsupported protocol version"})");
}

TEST(WirePayloads, VideoAndAudioLayouts) {
    const std::vector<uint8_t> data = {0, 0, 0, 1, 0x65};
    // One flags byte, eight bytes of time with the highest first, then the data: 1 + 8 + 5 = 14
    // bytes.
    const auto video = encode_video(true, 0x0102030405060708ull, data);
    ASSERT_EQ(video.size(), 14u);
    EXPECT_EQ(video[0], 1);
    EXPECT_EQ(video[1], 0x01);
    EXPECT_EQ(video[8], 0x08);
    auto parsed = parse_video(video);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->keyframe);
    EXPECT_EQ(parsed->pts_us, 0x0102030405060708ull);
    EXPECT_TRUE(std::equal(parsed->data.begin(), parsed->data.end(), data.begin(), data.end()));

    // Only bit 0 of the flags counts.
    std::vector<uint8_t> flags_only = {0xFE, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(parse_video(flags_only)->keyframe);

    const std::vector<uint8_t> samples = {1, 2, 3, 4};
    auto audio = parse_audio(encode_audio(42, samples));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->pts_us, 42u);
    EXPECT_EQ(audio->samples.size(), 4u);
}

TEST(WirePayloads, ShortOrOddPayloadsAreIgnored) {
    // Video needs its 9 leading bytes and may have no data after them. Audio needs 8 for the time,
    // then an even number of sample bytes: 9 leaves one over, while 8 and 10 leave none and two.
    EXPECT_FALSE(parse_video(std::vector<uint8_t>(8)));
    EXPECT_TRUE(parse_video(std::vector<uint8_t>(9)));
    EXPECT_FALSE(parse_audio(std::vector<uint8_t>(7)));
    EXPECT_FALSE(parse_audio(std::vector<uint8_t>(9)));
    EXPECT_TRUE(parse_audio(std::vector<uint8_t>(8)));
    EXPECT_TRUE(parse_audio(std::vector<uint8_t>(10)));
}

}  // namespace
}  // namespace vantorel::session
