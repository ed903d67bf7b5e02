/*
 * Turns packet bytes into a Message and builds query packets. parse() leads one Reader through the
 * header, the questions and the records; each read moves the shared position, so the calls must
 * follow the wire order exactly. read_data() then decodes a record's data by its type, and the
 * first fault anywhere gives up the whole message. In the other direction, build_query() lets a
 * Writer append everything in order and fills in lengths and counts once they are known.
 */
#include "platform/mdns/dns_message.hpp"

#include <algorithm>

namespace vantorel::mdns::dns {
namespace {

constexpr size_t kQuestionMinSize = 5;  // root name, type, class
constexpr size_t kRecordMinSize = 11;   // root name, type, class, ttl, length
// In a question's class this bit asks for a unicast response, in a record's class it means cache
// flush. It must be masked off before the class is compared or stored.
constexpr uint16_t kTopBit = 0x8000;

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 labels stay as they
// are.
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_label(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

Error refuse(std::string what) { return Error(std::move(what), ErrorKind::invalid_data); }

// Reads a message front to back. `pos_` only moves forward; names follow
// compression pointers without moving it past the pointer.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t pos() const noexcept { return pos_; }
    // Cannot wrap below zero as long as pos_ stays within the packet, which is why take() needs
    // its length checked first.
    size_t left() const noexcept { return bytes_.size() - pos_; }

    std::optional<uint16_t> u16() {
        if (left() < 2) return std::nullopt;
        const uint16_t v = static_cast<uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
        pos_ += 2;
        return v;
    }

    std::optional<uint32_t> u32() {
        const auto hi = u16();
        if (!hi) return std::nullopt;
        const auto lo = u16();
        if (!lo) return std::nullopt;
        return static_cast<uint32_t>(*hi) << 16 | *lo;
    }

    // Does no check of its own: the caller must know that n bytes are left. The result points into
    // the packet and is valid only as long as the packet is.
    std::span<const uint8_t> take(size_t n) {
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

    // Reads a name whose own (uncompressed) bytes end before `end`. Every
    // compression pointer must point before the lowest offset read so far, so
    // a chain of pointers cannot come back to where it was.
    Result<Name> name(size_t end) {
        Name out;
        size_t at = pos_;
        size_t lowest = pos_;
        size_t limit = end;
        // Starts at 1 to count the root byte.
        size_t length = 1;
        bool jumped = false;
        for (;;) {
            if (at >= limit) return refuse("name runs past the end of its record");
            const uint8_t b = bytes_[at];
            if (b == 0) {
                // After a jump, pos_ already stands behind the first pointer. For a name at offset
                // 40 made of the label "host" and a pointer to 12, the label takes 40 to 44 and
                // the pointer 45 and 46, so pos_ ends at 47 while the labels are read on from 12.
                if (!jumped) pos_ = at + 1;
                return out;
            }
            if ((b & 0xC0) == 0xC0) {
                if (at + 1 >= limit) return refuse("name runs past the end of its record");
                // The offset is the low 14 bits of the two bytes: C1 2C gives 1 * 256 + 44 = 300.
                const size_t target = static_cast<size_t>(b & 0x3F) << 8 | bytes_[at + 1];
                // Reading forward from a target may reach the same pointer again. Its target is
                // then no longer below `lowest`, and the name is refused instead of looping.
                if (target >= lowest || target < kHeaderSize)
                    return refuse("name compression pointer does not point backwards");
                if (!jumped) pos_ = at + 2;
                jumped = true;
                lowest = target;
                at = target;
                // The target lies outside this record, so from here on only the end of the message
                // bounds the name.
                limit = bytes_.size();
                continue;
            }
            // Only the top bits 00 are left after this, so b is at most 63 and needs no separate
            // check against the label limit.
            if ((b & 0xC0) != 0) return refuse("unknown label type in name");
            length += 1 + b;
            if (length > kMaxNameLength) return refuse("name longer than 255 bytes");
            if (at + 1 + b > limit) return refuse("name runs past the end of its record");
            out.labels.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at + 1), b);
            at += 1 + b;
        }
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// Reads the data of a record into `out` (left as Other for a type or class
// we do not read).
Status read_data(Reader& in, uint16_t type, uint16_t klass, size_t length, RecordData& out) {
    const size_t end = in.pos() + length;
    auto name_filling_rest = [&]() -> Result<Name> {
        auto name = in.name(end);
        // Catches bytes left over behind the name, which would otherwise put the reader out of
        // step with the next record.
        if (name && in.pos() != end) return refuse("record data longer than its name");
        return name;
    };
    // Type 0 matches no case below, so data of any class but IN is skipped. The class arrives with
    // its top bit still in place, hence the mask.
    if ((klass & ~kTopBit) != kClassIn) type = 0;
    switch (type) {
        case kTypeA:
            if (length != 4) return refuse("A record data is not 4 bytes");
            out.emplace<A>(A{IpAddress::v4(in.take(4).first<4>())});
            return {};
        case kTypeAaaa:
            if (length != 16) return refuse("AAAA record data is not 16 bytes");
            out.emplace<Aaaa>(Aaaa{IpAddress::v6(in.take(16).first<16>())});
            return {};
        case kTypePtr: {
            auto target = name_filling_rest();
            if (!target) return std::move(target).error();
            out.emplace<Ptr>(Ptr{std::move(*target)});
            return {};
        }
        case kTypeSrv: {
            // Three 2-byte fields and at least the root byte of the target. This is also what
            // allows the three reads below to be dereferenced unchecked.
            if (length < 7) return refuse("SRV record data too short");
            auto& srv = out.emplace<Srv>();
            srv.priority = *in.u16();
            srv.weight = *in.u16();
            srv.port = *in.u16();
            auto target = name_filling_rest();
            if (!target) return std::move(target).error();
            srv.target = std::move(*target);
            return {};
        }
        case kTypeTxt: {
            auto& txt = out.emplace<Txt>();
            // Empty data gives no strings, while a zero length byte gives an empty one: 03 61 3D
            // 31 00 reads as "a=1" and "".
            while (in.pos() < end) {
                const size_t n = in.take(1)[0];
                if (n > end - in.pos()) return refuse("TXT string runs past the end of its record");
                auto s = in.take(n);
                txt.strings.emplace_back(reinterpret_cast<const char*>(s.data()), s.size());
            }
            return {};
        }
        default:
            in.take(length);
            return {};
    }
}

// Appends to a growing buffer in network byte order, with names written in full and never
// compressed. It does not check labels: each must be 1 to 63 bytes long, as those from
// Name::from_text() and the Reader are.
class Writer {
public:
    void u16(uint16_t v) {
        out_.push_back(static_cast<uint8_t>(v >> 8));
        out_.push_back(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void text(std::string_view s) {
        out_.push_back(static_cast<uint8_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void name(const Name& n) {
        for (const auto& label : n.labels) text(label);
        out_.push_back(0);
    }
    void question(const Question& q) {
        name(q.name);
        u16(q.type);
        u16(static_cast<uint16_t>(q.klass | (q.unicast_response ? kTopBit : 0)));
    }
    // Writes a record whose data we can write; gives false (and writes
    // nothing) for one of an unread type.
    bool record(const Record& r) {
        if (std::holds_alternative<Other>(r.data)) return false;
        name(r.name);
        u16(r.type);
        u16(static_cast<uint16_t>(r.klass | (r.cache_flush ? kTopBit : 0)));
        u32(r.ttl);
        const size_t length_at = out_.size();
        // Holds the place of the data length, which is known only after the data is written. For
        // an A record with length_at 30 the buffer ends at 36, and 36 - 30 - 2 gives 4.
        u16(0);
        std::visit([this](const auto& d) { data(d); }, r.data);
        const size_t length = out_.size() - length_at - 2;
        out_[length_at] = static_cast<uint8_t>(length >> 8);
        out_[length_at + 1] = static_cast<uint8_t>(length);
        return true;
    }

    size_t size() const noexcept { return out_.size(); }
    void truncate(size_t n) { out_.resize(n); }
    void patch_u16(size_t at, uint16_t v) {
        out_[at] = static_cast<uint8_t>(v >> 8);
        out_[at + 1] = static_cast<uint8_t>(v);
    }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    // std::visit needs an overload for each alternative; record() returns before this one could be
    // reached.
    void data(const Other&) {}
    void data(const Ptr& p) { name(p.target); }
    void data(const Srv& s) {
        u16(s.priority);
        u16(s.weight);
        u16(s.port);
        name(s.target);
    }
    void data(const Txt& t) {
        // The length goes into a single byte, so a longer string is cut rather than written with a
        // wrong length.
        for (const auto& s : t.strings) text(s.substr(0, 255));
    }
    void data(const A& a) { bytes(a.address.bytes()); }
    void data(const Aaaa& a) { bytes(a.address.bytes()); }

    std::vector<uint8_t> out_;
};

}  // namespace

// Both "" and "." give the root name, which has no labels; a caller that needs a real name must
// check for that. For "_http._tcp.local." the length comes to 1 + 6 + 5 + 6 = 18.
std::optional<Name> Name::from_text(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    Name out;
    size_t length = 1;
    while (!text.empty()) {
        const size_t dot = text.find('.');
        const auto label = text.substr(0, dot);
        if (label.empty() || label.size() > kMaxLabelLength) return std::nullopt;
        length += 1 + label.size();
        if (length > kMaxNameLength) return std::nullopt;
        out.labels.emplace_back(label);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
        if (dot != std::string_view::npos && text.empty()) return std::nullopt;  // "a..": empty label
    }
    return out;
}

// Dots inside labels are not escaped, so from_text() may split the result differently. To tell
// names apart, use key() or same_as().
std::string Name::text() const {
    std::string out;
    for (const auto& label : labels) {
        out += label;
        out += '.';
    }
    return out.empty() ? "." : out;
}

size_t Name::wire_length() const noexcept {
    size_t n = 1;
    for (const auto& label : labels) n += 1 + label.size();
    return n;
}

bool Name::same_as(const Name& other) const noexcept {
    // The sizes must be compared first, because std::equal reads as many labels from the other
    // name as this one has.
    return labels.size() == other.labels.size() &&
           std::equal(labels.begin(), labels.end(), other.labels.begin(), same_label);
}

std::string Name::key() const {
    std::string out;
    for (const auto& label : labels) {
        // The length byte keeps label borders apart: the single label "a.b" gives 3 and "a.b", the
        // labels "a" and "b" give 1, "a", 1, "b".
        out += static_cast<char>(label.size());
        for (char c : label) out += ascii_lower(c);
    }
    return out;
}

bool same_data(const RecordData& a, const RecordData& b) noexcept {
    // With the alternatives known to be equal, the std::get calls below cannot throw, which would
    // end the process in a noexcept function.
    if (a.index() != b.index()) return false;
    if (auto* x = std::get_if<Ptr>(&a)) return x->target.same_as(std::get<Ptr>(b).target);
    if (auto* x = std::get_if<Srv>(&a)) {
        const auto& y = std::get<Srv>(b);
        return x->priority == y.priority && x->weight == y.weight && x->port == y.port && x->target.same_as(y.target);
    }
    if (auto* x = std::get_if<Txt>(&a)) return x->strings == std::get<Txt>(b).strings;
    if (auto* x = std::get_if<A>(&a)) return x->address == std::get<A>(b).address;
    if (auto* x = std::get_if<Aaaa>(&a)) return x->address == std::get<Aaaa>(b).address;
    return true;  // two Other records: nothing to compare
}

Result<Message> parse(std::span<const uint8_t> packet) {
    Reader in(packet);
    // Past this check the six header reads have their 12 bytes and can be dereferenced.
    if (packet.size() < kHeaderSize) return refuse("DNS message shorter than its header");
    Message msg;
    msg.id = *in.u16();
    msg.flags = *in.u16();
    const size_t questions = *in.u16();
    const size_t answers = *in.u16();
    const size_t authority = *in.u16();
    const size_t additional = *in.u16();
    // Summed as size_t, since three 16-bit counts can exceed 16 bits. A message that claims 5
    // records needs at least 55 bytes after its header, and one with only 50 is refused.
    const size_t records = answers + authority + additional;
    // Counts come from the sender: refuse them before reserving anything.
    if (questions * kQuestionMinSize + records * kRecordMinSize > in.left())
        return refuse("DNS message counts more entries than it holds");

    msg.questions.reserve(questions);
    for (size_t i = 0; i < questions; ++i) {
        auto name = in.name(packet.size());
        if (!name) return std::move(name).error().context("question " + std::to_string(i + 1));
        if (in.left() < 4) return refuse("question " + std::to_string(i + 1) + " is cut short");
        Question q;
        q.name = std::move(*name);
        q.type = *in.u16();
        const uint16_t klass = *in.u16();
        q.klass = klass & ~kTopBit;
        q.unicast_response = (klass & kTopBit) != 0;
        msg.questions.push_back(std::move(q));
    }

    msg.records.reserve(records);
    for (size_t i = 0; i < records; ++i) {
        const auto fail = [i](Error e) { return std::move(e).context("record " + std::to_string(i + 1)); };
        auto name = in.name(packet.size());
        if (!name) return fail(std::move(name).error());
        // Type, class, TTL and data length take 2 + 2 + 4 + 2 bytes.
        if (in.left() < 10) return fail(refuse("record header is cut short"));
        Record r;
        r.name = std::move(*name);
        r.type = *in.u16();
        const uint16_t klass = *in.u16();
        r.klass = klass & ~kTopBit;
        r.cache_flush = (klass & kTopBit) != 0;
        const uint32_t ttl = *in.u32();
        r.ttl = (ttl & 0x80000000u) ? 0 : ttl;
        const size_t length = *in.u16();
        // read_data() relies on this check for its unchecked reads.
        if (length > in.left()) return fail(refuse("record data runs past the end of the message"));
        // The section follows from the position alone: with 2 answers and 1 authority record,
        // records 0 and 1 are answers, 2 is authority and the rest are additional.
        r.section = i < answers ? Section::answer : i < answers + authority ? Section::authority : Section::additional;
        if (auto read = read_data(in, r.type, klass, length, r.data); !read) return fail(std::move(read).error());
        msg.records.push_back(std::move(r));
    }
    return msg;
}

// max_size limits only the known answers. The questions are written regardless, so they alone can
// make the packet larger.
std::vector<uint8_t> build_query(std::span<const Question> questions, std::span<const Record> known_answers,
                                 size_t max_size) {
    Writer out;
    out.u16(0);  // id: 0 in multicast queries
    out.u16(0);  // flags: a standard query
    out.u16(static_cast<uint16_t>(std::min<size_t>(questions.size(), 0xFFFF)));
    out.u16(0);  // answers, patched below
    out.u16(0);
    out.u16(0);
    for (size_t i = 0; i < questions.size() && i < 0xFFFF; ++i) out.question(questions[i]);
    uint16_t answers = 0;
    for (const auto& r : known_answers) {
        if (answers == 0xFFFF) break;
        const size_t before = out.size();
        // A record that cannot be written is passed over, whereas the first one that does not fit
        // ends the list.
        if (!out.record(r)) continue;
        if (out.size() > max_size) {
            out.truncate(before);
            break;
        }
        ++answers;
    }
    // The answer count stands at byte 6, after the id, the flags and the question count.
    out.patch_u16(6, answers);
    return out.take();
}

}  // namespace vantorel::mdns::dns
