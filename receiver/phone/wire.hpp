// Wire frames on the phone connection: a type byte, a 32-bit big-endian
// payload length, then the payload. This file holds the frame reader and
// writer and the layouts of the raw video and audio payloads.
#pragma once

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/net/socket.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantorel {

enum class MessageType : uint8_t {
    hello = 1,
    capabilities = 2,
    configure = 3,
    state = 4,
    stream_format = 16,
    video = 17,
    request_keyframe = 18,
    audio_format = 19,
    audio = 20,
    ping = 32,
    pong = 33,
    error = 127,
};

namespace session {

inline constexpr uint32_t kMaxPayload = 16 * 1024 * 1024;
inline constexpr size_t kReaderBufferSize = 1024 * 1024;
inline constexpr size_t kFrameHeaderSize = 5;

struct Frame {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

// Buffered reader over the session's reading socket. It owns the socket and
// closes it when it goes.
class FrameReader {
public:
    explicit FrameReader(net::Socket socket);
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Exactly n bytes, or an error: the end of the stream before n bytes is
    // "failed to fill whole buffer" (unexpected_eof).
    Status read_exact(std::span<uint8_t> into);
    net::Socket& socket() noexcept { return socket_; }

private:
    net::Socket socket_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t pos_ = 0;
    size_t fill_ = 0;
};

// Reads one frame. A length over 16 MiB fails with "payload too large: N
// bytes" (invalid_data) before any of the payload is read.
Result<Frame> read_frame(FrameReader& reader);

// The bytes of a text payload (JSON records, pings), for write_frame.
inline std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes one frame from one buffer, so frames written under the session's
// writer lock never interleave.
Status write_frame(net::Socket& writer, uint8_t type, std::span<const uint8_t> payload);
inline Status write_frame(net::Socket& writer, MessageType type, std::span<const uint8_t> payload) {
    return write_frame(writer, static_cast<uint8_t>(type), payload);
}
// Writes a JSON value built at run time (object keys sorted) as one compact frame.
Status send_json(net::Socket& writer, uint8_t type, const json::Value& value);

// The payload of a Video frame: flags (bit 0: keyframe), pts in
// microseconds, one access unit.
struct VideoPacket {
    bool keyframe = false;
    uint64_t pts_us = 0;
    std::span<const uint8_t> data;
};
inline constexpr size_t kVideoHeaderSize = 9;
// Nothing when the payload is shorter than 9 bytes.
std::optional<VideoPacket> parse_video(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_video(bool keyframe, uint64_t pts_us, std::span<const uint8_t> data);

// The payload of an Audio frame: pts in microseconds, then S16LE samples.
struct AudioPacket {
    uint64_t pts_us = 0;
    std::span<const uint8_t> samples;
};
inline constexpr size_t kAudioHeaderSize = 8;
// Nothing when the payload is shorter than 8 bytes or of odd length.
std::optional<AudioPacket> parse_audio(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_audio(uint64_t pts_us, std::span<const uint8_t> samples);

}  // namespace session
}  // namespace vantorel
