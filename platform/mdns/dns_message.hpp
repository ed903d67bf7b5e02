// DNS messages as multicast DNS uses them: a pure reader (bytes in, records
// out) and a query writer. Nothing here touches the network, so the reader
// can be fed arbitrary packets.
//
// The reader refuses, rather than follows, anything a hostile packet could use
// to make it loop or read out of bounds: compression pointers that do not
// point strictly backwards, names longer than 255 bytes, records or counts
// that run past the end of the packet, record data whose length does not
// match its contents.
#pragma once

#include "core/result.hpp"
#include "platform/mdns/ip_address.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorel::mdns::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypePtr = 12;
inline constexpr uint16_t kTypeTxt = 16;
inline constexpr uint16_t kTypeAaaa = 28;
inline constexpr uint16_t kTypeSrv = 33;
inline constexpr uint16_t kClassIn = 1;

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxNameLength = 255;  // wire form, root byte included
inline constexpr size_t kMaxLabelLength = 63;

// A domain name as its labels, root left out. Labels are raw bytes: a service
// instance label may hold blanks, dots or any UTF-8 text.
struct Name {
    std::vector<std::string> labels;

    // Dotted text from a name without escapes ("_vantorel._tcp.local.", the
    // final dot optional). Empty labels, labels over 63 bytes and names over
    // 255 bytes are refused.
    static std::optional<Name> from_text(std::string_view text);
    // The labels joined with "." and a final "." ("Studio phone._vantorel._tcp.local.").
    std::string text() const;
    // The length of the name's wire form.
    size_t wire_length() const noexcept;
    // DNS names compare without regard to ASCII case.
    bool same_as(const Name& other) const noexcept;
    // A byte string equal for names that are the same_as each other, and
    // unambiguous even when labels hold dots.
    std::string key() const;
};

struct Question {
    Name name;
    uint16_t type = 0;
    uint16_t klass = kClassIn;
    bool unicast_response = false;  // the top bit of the class ("QU")
};

struct Ptr {
    Name target;
};
struct Srv {
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    Name target;
};
struct Txt {
    std::vector<std::string> strings;
};
struct A {
    IpAddress address;
};
struct Aaaa {
    IpAddress address;
};
// A record of a type or class we do not read; its data is skipped.
struct Other {};

using RecordData = std::variant<Other, Ptr, Srv, Txt, A, Aaaa>;

enum class Section : uint8_t { answer, authority, additional };

struct Record {
    Name name;
    uint16_t type = 0;
    uint16_t klass = kClassIn;
    bool cache_flush = false;  // the top bit of the class on a unique record
    uint32_t ttl = 0;          // seconds; a value with the top bit set reads as 0
    Section section = Section::answer;
    RecordData data;
};

// True when both records hold the same data (names compared without case).
bool same_data(const RecordData& a, const RecordData& b) noexcept;

struct Message {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> records;  // answers, then authority, then additional

    bool is_response() const noexcept { return (flags & 0x8000) != 0; }
    unsigned opcode() const noexcept { return (flags >> 11) & 0xF; }
    unsigned rcode() const noexcept { return flags & 0xF; }
};

// Reads one whole DNS message. Any fault refuses the whole message with an
// invalid_data error that says what was wrong.
Result<Message> parse(std::span<const uint8_t> packet);

// A multicast DNS query (id 0, no flags) asking the questions, with the
// known answers that still fit in max_size bytes (known answers let
// responders leave out what the querier already has).
std::vector<uint8_t> build_query(std::span<const Question> questions,
                                 std::span<const Record> known_answers,
                                 size_t max_size = 1400);

}  // namespace vantorel::mdns::dns
