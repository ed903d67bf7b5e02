// The DNS message reader and query writer of the mDNS browser.
#include "platform/mdns/dns_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::mdns::dns {
namespace {

// Builds packets by hand, so tests can write what no writer would.
struct Bytes {
    std::vector<uint8_t> b;

    // Keeps the low eight bits and returns the builder, so a packet can be written as one chain of
    // calls.
    Bytes& u8(unsigned v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // DNS numbers are big-endian: port 7310, which is 0x1C8E, goes out as 1C 8E.
    Bytes& u16(unsigned v) { return u8(v >> 8).u8(v & 0xFF); }
    Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    // Writes the length byte and the text but no end of name. The caller finishes a name with
    // u8(0) or with a pointer.
    Bytes& label(const std::string& s) {
        u8(static_cast<unsigned>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // The two top bits mark a compression pointer, and the rest is an offset from the start of the
    // packet. Offset 12 is written as C0 0C.
    Bytes& pointer(unsigned offset) { return u16(0xC000 | offset); }
    // Always 12 bytes, so whatever follows starts at offset 12. The counts are written as given
    // and need not match the records that come after.
    Bytes& header(unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar) {
        return u16(0).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // Type, class, TTL and data length of a record whose name was just written.
    Bytes& rr(unsigned type, unsigned klass, uint32_t ttl, unsigned length) {
        // The length is likewise the caller's claim, not measured, which lets a test make it
        // disagree with the data.
        return u16(type).u16(klass).u32(ttl).u16(length);
    }
    size_t size() const { return b.size(); }
};

constexpr unsigned kResponse = 0x8400;

TEST(DnsMessage, ReadsAResponseWithCompressedNames) {
    Bytes p;
    p.header(kResponse, 0, 1, 0, 4);
    // Answer: _vantorel._tcp.local PTR "Living Room"._vantorel._tcp.local
    const size_t type_at = p.size();
    p.label("_vantorel").label("_tcp").label("local").u8(0);
    // 14 bytes of data: one length byte, the 11 characters of "Living Room" and a two-byte
    // pointer.
    p.rr(kTypePtr, kClassIn, 4500, 14);
    const size_t instance_at = p.size();
    p.label("Living Room").pointer(static_cast<unsigned>(type_at));
    // SRV, cache-flush, target phone.local (pointing at "local").
    p.pointer(static_cast<unsigned>(instance_at)).rr(kTypeSrv, 0x8001, 120, 6 + 8);
    // Priority, weight and port take the 6 bytes; the other 8 are "phone" with its length byte and
    // a pointer.
    p.u16(0).u16(0).u16(7310);
    const size_t host_at = p.size();
    // "_vantorel" takes 10 bytes and "_tcp" takes 5, so "local" sits 15 bytes into the first name.
    p.label("phone").pointer(static_cast<unsigned>(type_at + 15));
    // TXT with two strings, the TTL's top bit set (reads as 0).
    p.pointer(static_cast<unsigned>(instance_at)).rr(kTypeTxt, 0x8001, 0x80000010u, 9);
    // Adds up to the 9 bytes declared: 8 for "model=x" with its length byte and 1 for the empty
    // string, which has to be kept as an entry.
    p.label("model=x").u8(0);
    p.pointer(static_cast<unsigned>(host_at)).rr(kTypeA, 0x8001, 120, 4).u8(192).u8(168).u8(1).u8(20);
    p.pointer(static_cast<unsigned>(host_at)).rr(kTypeAaaa, 0x8001, 120, 16).u16(0xfe80);
    // Six zero groups between fe80 and 1 fill the 16 bytes of fe80::1.
    for (int i = 0; i < 6; ++i) p.u16(0);
    p.u16(1);

    const auto msg = parse(p.b);
    ASSERT_TRUE(msg.ok()) << msg.error().message();
    EXPECT_TRUE(msg->is_response());
    ASSERT_EQ(msg->records.size(), 5u);
    const auto& ptr = msg->records[0];
    EXPECT_EQ(ptr.section, Section::answer);
    EXPECT_EQ(ptr.name.text(), "_vantorel._tcp.local.");
    EXPECT_EQ(ptr.ttl, 4500u);
    EXPECT_FALSE(ptr.cache_flush);
    EXPECT_EQ(std::get<Ptr>(ptr.data).target.text(), "Living Room._vantorel._tcp.local.");

    const auto& srv = msg->records[1];
    EXPECT_EQ(srv.section, Section::additional);
    EXPECT_TRUE(srv.cache_flush);
    // The class was sent as 0x8001. Its top bit is reported as cache_flush and must not stay in
    // klass.
    EXPECT_EQ(srv.klass, kClassIn);
    EXPECT_EQ(std::get<Srv>(srv.data).port, 7310);
    EXPECT_EQ(std::get<Srv>(srv.data).target.text(), "phone.local.");

    EXPECT_EQ(std::get<Txt>(msg->records[2].data).strings, (std::vector<std::string>{"model=x", ""}));
    EXPECT_EQ(msg->records[2].ttl, 0u);
    EXPECT_EQ(std::get<A>(msg->records[3].data).address.to_string(), "192.168.1.20");
    EXPECT_EQ(std::get<Aaaa>(msg->records[4].data).address.to_string(), "fe80::1");
    // This name takes two jumps to read, first to "phone" in the SRV data and from there to
    // "local". The comparison ignores letter case.
    EXPECT_TRUE(msg->records[4].name.same_as(*Name::from_text("PHONE.Local.")));
}

TEST(DnsMessage, RefusesWhatItCannotReadSafely) {
    // The name under test starts at offset 12, right after the header, and the pointer cases
    // depend on that. There, pointer(12) points at itself and pointer(14) at the byte just after
    // it. In the "abc" case the pointer sits at 16 and leads back to 12, so going backwards is not
    // enough: following it would loop forever.
    const auto question = [](auto&& write_name) {
        Bytes p;
        p.header(0, 1, 0, 0, 0);
        write_name(p);
        p.u16(kTypePtr).u16(kClassIn);
        return p;
    };
    // The name before the data is well formed, so a refusal comes from the record's data or its
    // declared length.
    const auto answer = [](unsigned type, unsigned length, auto&& write_data) {
        Bytes p;
        p.header(kResponse, 0, 1, 0, 0);
        p.label("x").u8(0).rr(type, kClassIn, 120, length);
        write_data(p);
        return p;
    };
    // Several packets do hold the bytes being read, but outside the record. "PTR name past its
    // data" declares 2 bytes while its name takes 4, so names must be checked against the record's
    // own length and not just the packet's end.
    const struct {
        const char* what;
        Bytes packet;
    } cases[] = {
        {"shorter than a header", Bytes{{0, 0, 0x84, 0}}},
        {"counts past the end", Bytes{}.header(kResponse, 0, 0xFFFF, 0, 0).label("x").u8(0).rr(1, 1, 1, 0)},
        {"pointer to itself", question([](Bytes& p) { p.pointer(12); })},
        {"pointer forwards", question([](Bytes& p) { p.pointer(14).label("a").u8(0); })},
        {"pointer back to its own name", question([](Bytes& p) { p.label("abc").pointer(12); })},
        {"pointer into the header", question([](Bytes& p) { p.pointer(4); })},
        {"label past the end", question([](Bytes& p) { p.u8(50).label("ab"); })},
        {"name over 255 bytes",
         question([](Bytes& p) {
             // Each label is within the limit of 63, but five of them with their length bytes and
             // the final zero make 321 bytes.
             for (int i = 0; i < 5; ++i) p.label(std::string(63, 'a'));
             p.u8(0);
         })},
        {"reserved label type", question([](Bytes& p) { p.u8(0x40).u8(0); })},
        {"question cut short", Bytes{}.header(0, 1, 0, 0, 0).label("x").u8(0).u16(12).u8(0)},
        {"record header cut short", Bytes{}.header(kResponse, 0, 1, 0, 0).label("x").u8(0).u16(1).u32(0).u16(0).u8(0)},
        {"data past the end", answer(kTypeA, 4, [](Bytes& p) { p.u16(0); })},
        {"A of 5 bytes", answer(kTypeA, 5, [](Bytes& p) { p.u32(0).u8(0); })},
        {"AAAA of 4 bytes", answer(kTypeAaaa, 4, [](Bytes& p) { p.u32(0); })},
        {"PTR longer than its name", answer(kTypePtr, 4, [](Bytes& p) { p.label("a").u8(0).u8(0); })},
        {"PTR name past its data", answer(kTypePtr, 2, [](Bytes& p) { p.label("ab").u8(0); })},
        {"SRV without a name", answer(kTypeSrv, 6, [](Bytes& p) { p.u16(0).u16(0).u16(1); })},
        {"SRV name past its data", answer(kTypeSrv, 7, [](Bytes& p) { p.u16(0).u16(0).u16(1).label("a").u8(0); })},
        {"TXT string past its data", answer(kTypeTxt, 3, [](Bytes& p) { p.u8(5).label("a"); })},
    };
    for (const auto& c : cases) {
        const auto msg = parse(c.packet.b);
        ASSERT_FALSE(msg.ok()) << c.what;
        EXPECT_EQ(msg.error().kind(), ErrorKind::invalid_data) << c.what;
    }
}

TEST(DnsMessage, QueryReadsBackAndKnownAnswersStopAtTheSizeLimit) {
    const auto type = *Name::from_text("_vantorel._tcp.local.");
    std::vector<Question> questions{{type, kTypePtr, kClassIn, true},
                                    {*Name::from_text("phone.local"), kTypeAaaa, kClassIn, false}};
    std::vector<Record> known;
    // The three targets differ in one digit and have the same length, which the average size per
    // answer below relies on.
    for (int i = 0; i < 3; ++i) {
        Record r;
        r.name = type;
        r.type = kTypePtr;
        r.ttl = 4000;
        r.data = Ptr{*Name::from_text("Phone " + std::to_string(i) + "._vantorel._tcp.local.")};
        known.push_back(r);
    }

    // Built without a size argument, so all three known answers are expected to fit.
    const auto all = build_query(questions, known);
    const auto msg = parse(all);
    ASSERT_TRUE(msg.ok()) << msg.error().message();
    EXPECT_FALSE(msg->is_response());
    ASSERT_EQ(msg->questions.size(), 2u);
    EXPECT_TRUE(msg->questions[0].unicast_response);
    // The wish for a unicast reply travels in the top bit of the class, so it has to be taken out
    // again for klass to read as plain IN.
    EXPECT_EQ(msg->questions[0].klass, kClassIn);
    EXPECT_EQ(msg->questions[1].name.text(), "phone.local.");
    ASSERT_EQ(msg->records.size(), 3u);
    EXPECT_TRUE(same_data(msg->records[2].data, known[2].data));
    EXPECT_EQ(msg->records[2].ttl, 4000u);

    // Room for the questions and one known answer only.
    const size_t bare = build_query(questions, {}).size();
    const size_t per_answer = (all.size() - bare) / known.size();
    // The limit leaves space for exactly one answer. Known answers are dropped from the end to
    // meet it, while both questions stay.
    const auto cut = parse(build_query(questions, known, bare + per_answer));
    ASSERT_TRUE(cut.ok()) << cut.error().message();
    EXPECT_EQ(cut->questions.size(), 2u);
    EXPECT_EQ(cut->records.size(), 1u);
}

TEST(DnsMessage, NamesFromText) {
    EXPECT_EQ(Name::from_text("a.b.")->labels, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Name::from_text("a.b")->labels, (std::vector<std::string>{"a", "b"}));
    // The root name is valid and has no labels.
    EXPECT_TRUE(Name::from_text(".")->labels.empty());
    EXPECT_FALSE(Name::from_text("a..b").has_value());
    // Only one trailing dot is optional; a second one leaves an empty label, which is refused like
    // the one in the middle above.
    EXPECT_FALSE(Name::from_text("a..").has_value());
    // A label may have up to 63 characters, so 64 fails and 63 passes.
    EXPECT_FALSE(Name::from_text(std::string(64, 'x') + ".local").has_value());
    EXPECT_TRUE(Name::from_text(std::string(63, 'x') + ".local").has_value());
    // Labels holding dots stay apart in the key.
    Name dotted{{"a.b", "c"}};
    Name plain{{"a", "b.c"}};
    // Both names read "a.b.c." as text, so text() cannot tell them apart. Code that looks up or
    // compares names needs key() or the labels.
    EXPECT_NE(dotted.key(), plain.key());
    EXPECT_EQ(dotted.text(), plain.text());
}

}  // namespace
}  // namespace vantorel::mdns::dns
