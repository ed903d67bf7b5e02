/*
 * Turns the byte stream of a phone connection into frames and back, and packs and unpacks the
 * video and audio payloads inside them. Reading goes through the reader's one buffer: read_frame
 * asks for the header, checks the length, then asks for the payload. Writing builds header and
 * payload together and hands them to the socket in one call. The parse functions return views into
 * the payload they are given, so that payload must outlive the packet.
 */
#include "receiver/phone/wire.hpp"

#include <cstring>

namespace vantorel::session {
namespace {

// The first byte is the most significant, whatever the host's byte order: 00 00 00 00 00 00 01 02
// gives 1 * 256 + 2 = 258.
uint64_t load_be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void store_be64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

Error eof_error() { return Error("failed to fill whole buffer", ErrorKind::unexpected_eof); }

}  // namespace

FrameReader::FrameReader(net::Socket socket)
    : socket_(std::move(socket)), buffer_(std::make_unique<uint8_t[]>(kReaderBufferSize)) {}

// Bytes copied out before a failure are gone from the stream, so a failed call can't be repeated
// to pick up where it stopped.
Status FrameReader::read_exact(std::span<uint8_t> into) {
    while (!into.empty()) {
        if (pos_ < fill_) {
            const size_t n = std::min(into.size(), fill_ - pos_);
            std::memcpy(into.data(), buffer_.get() + pos_, n);
            pos_ += n;
            into = into.subspan(n);
            continue;
        }
        // Reached only when the buffer is used up, so receiving straight into the caller's memory
        // below can't overtake buffered bytes.
        pos_ = fill_ = 0;
        if (into.size() >= kReaderBufferSize) {
            // Large reads skip the buffer.
            auto got = socket_.recv_some(into);
            if (!got) return std::move(got).error();
            if (*got == 0) return eof_error();
            into = into.subspan(*got);
            continue;
        }
        auto got = socket_.recv_some({buffer_.get(), kReaderBufferSize});
        if (!got) return std::move(got).error();
        if (*got == 0) return eof_error();
        // May be less than was asked for, or more: what this call doesn't need stays between pos_
        // and fill_ for the next one.
        fill_ = *got;
    }
    return {};
}

Result<Frame> read_frame(FrameReader& reader) {
    uint8_t header[kFrameHeaderSize];
    if (auto st = reader.read_exact(header); !st) return std::move(st).error();
    // Header 17, 0, 0, 1, 4 is a type 17 frame with 1 * 256 + 4 = 260 payload bytes.
    const uint32_t length = (uint32_t{header[1]} << 24) | (uint32_t{header[2]} << 16) |
                            (uint32_t{header[3]} << 8) | uint32_t{header[4]};
    // Checked before the resize, so a length field alone can't make the receiver allocate up to 4
    // GiB. Exactly 16 MiB still passes.
    if (length > kMaxPayload) {
        return Error("payload too large: " + std::to_string(length) + " bytes", ErrorKind::invalid_data);
    }
    Frame frame;
    frame.type = header[0];
    frame.payload.resize(length);
    if (auto st = reader.read_exact(frame.payload); !st) return std::move(st).error();
    return frame;
}

Status write_frame(net::Socket& writer, uint8_t type, std::span<const uint8_t> payload) {
    std::vector<uint8_t> buffer(kFrameHeaderSize + payload.size());
    const auto length = static_cast<uint32_t>(payload.size());
    buffer[0] = type;
    buffer[1] = static_cast<uint8_t>(length >> 24);
    buffer[2] = static_cast<uint8_t>(length >> 16);
    buffer[3] = static_cast<uint8_t>(length >> 8);
    buffer[4] = static_cast<uint8_t>(length);
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!payload.empty()) std::memcpy(buffer.data() + kFrameHeaderSize, payload.data(), payload.size());
    return writer.send_all(buffer);
}

Status send_json(net::Socket& writer, uint8_t type, const json::Value& value) {
    const std::string text = json::to_compact(value);
    return write_frame(writer, type, bytes_of(text));
}

std::optional<VideoPacket> parse_video(std::span<const uint8_t> payload) {
    if (payload.size() < kVideoHeaderSize) return std::nullopt;
    VideoPacket packet;
    // Only bit 0 counts; the other flag bits are ignored.
    packet.keyframe = (payload[0] & 1) != 0;
    packet.pts_us = load_be64(payload.data() + 1);
    packet.data = payload.subspan(kVideoHeaderSize);
    return packet;
}

std::vector<uint8_t> encode_video(bool keyframe, uint64_t pts_us, std::span<const uint8_t> data) {
    std::vector<uint8_t> out(kVideoHeaderSize + data.size());
    out[0] = keyframe ? 1 : 0;
    store_be64(out.data() + 1, pts_us);
    if (!data.empty()) std::memcpy(out.data() + kVideoHeaderSize, data.data(), data.size());
    return out;
}

std::optional<AudioPacket> parse_audio(std::span<const uint8_t> payload) {
    // The 8-byte header is even, so an odd total means half a 16-bit sample at the end. 12 bytes
    // carry two samples, 8 bytes none.
    if (payload.size() < kAudioHeaderSize || payload.size() % 2 != 0) return std::nullopt;
    AudioPacket packet;
    packet.pts_us = load_be64(payload.data());
    packet.samples = payload.subspan(kAudioHeaderSize);
    return packet;
}

std::vector<uint8_t> encode_audio(uint64_t pts_us, std::span<const uint8_t> samples) {
    std::vector<uint8_t> out(kAudioHeaderSize + samples.size());
    store_be64(out.data(), pts_us);
    if (!samples.empty()) std::memcpy(out.data() + kAudioHeaderSize, samples.data(), samples.size());
    return out;
}

}  // namespace vantorel::session
