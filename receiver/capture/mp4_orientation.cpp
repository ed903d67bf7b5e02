#include "receiver/capture/mp4_orientation.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::capture {
namespace {

uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
uint64_t be64(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }
void put_be32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u >> 24);
    p[1] = static_cast<uint8_t>(u >> 16);
    p[2] = static_cast<uint8_t>(u >> 8);
    p[3] = static_cast<uint8_t>(u);
}

struct Box {
    std::string_view type;
    size_t body = 0;  // offset of the body within the buffer
    size_t end = 0;   // offset one past the box
};

// The boxes directly inside [begin, end) of a buffer; nothing when a header
// runs past the end.
std::optional<std::vector<Box>> children(std::span<const uint8_t> buf, size_t begin, size_t end) {
    std::vector<Box> out;
    size_t at = begin;
    while (at < end) {
        if (end - at < 8) return std::nullopt;
        uint64_t size = be32(&buf[at]);
        size_t header = 8;
        if (size == 1) {
            if (end - at < 16) return std::nullopt;
            size = be64(&buf[at + 8]);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || size > end - at) return std::nullopt;
        out.push_back({std::string_view(reinterpret_cast<const char*>(&buf[at + 4]), 4), at + header,
                       at + static_cast<size_t>(size)});
        at += static_cast<size_t>(size);
    }
    return out;
}

const Box* find(const std::vector<Box>& boxes, std::string_view type) {
    for (const auto& b : boxes) {
        if (b.type == type) return &b;
    }
    return nullptr;
}

// The matrix {a b u, c d v, x y w} in 16.16 (2.30 for u, v, w).
std::array<int32_t, 9> matrix_for(uint32_t rotation, bool mirror, int32_t width, int32_t height) {
    constexpr int32_t one = 0x10000;
    constexpr int32_t w = 0x40000000;
    // Turn clockwise; x and y move the picture back into view.
    std::array<int32_t, 9> m;
    switch (rotation % 360) {
        case 90: m = {0, one, 0, -one, 0, 0, height, 0, w}; break;
        case 180: m = {-one, 0, 0, 0, -one, 0, width, height, w}; break;
        case 270: m = {0, -one, 0, one, 0, 0, 0, width, w}; break;
        default: m = {one, 0, 0, 0, one, 0, 0, 0, w}; break;
    }
    if (mirror) {
        // Then mirror the turned picture: x becomes (its width) - x, so the
        // first column changes sign and moves back by that width.
        const int32_t turned_width = (rotation % 360 == 90 || rotation % 360 == 270) ? height : width;
        m[0] = -m[0];
        m[3] = -m[3];
        m[6] = turned_width - m[6];
    }
    return m;
}

}  // namespace

Status orient_movie(std::span<uint8_t> buf, uint32_t rotation, bool mirror) {
    auto top = children(buf, 0, buf.size());
    if (!top || top->size() != 1 || (*top)[0].type != "moov") return Error("damaged movie header");
    auto tracks = children(buf, (*top)[0].body, (*top)[0].end);
    if (!tracks) return Error("damaged movie header");
    for (const auto& trak : *tracks) {
        if (trak.type != "trak") continue;
        auto parts = children(buf, trak.body, trak.end);
        if (!parts) return Error("damaged track");
        const Box* tkhd = find(*parts, "tkhd");
        const Box* mdia = find(*parts, "mdia");
        if (!tkhd || !mdia) continue;
        auto media = children(buf, mdia->body, mdia->end);
        const Box* hdlr = media ? find(*media, "hdlr") : nullptr;
        if (!hdlr || hdlr->end - hdlr->body < 12 || std::memcmp(&buf[hdlr->body + 8], "vide", 4) != 0) continue;
        // Track header: version 0 or 1 decides the size of the times before
        // the matrix; width and height follow it.
        const size_t times = buf[tkhd->body] == 1 ? 32 : 20;
        const size_t matrix = tkhd->body + 4 + times + 8 + 8;
        if (matrix + 36 + 8 > tkhd->end) return Error("damaged track header");
        const auto width = static_cast<int32_t>(be32(&buf[matrix + 36]));
        const auto height = static_cast<int32_t>(be32(&buf[matrix + 40]));
        const auto m = matrix_for(rotation, mirror, width, height);
        for (size_t i = 0; i < m.size(); ++i) put_be32(&buf[matrix + 4 * i], m[i]);
        return {};
    }
    return Error("no video track in the movie header");
}

}  // namespace vantorel::capture
