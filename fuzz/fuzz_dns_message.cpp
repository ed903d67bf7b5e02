// Arbitrary packets into the DNS message reader of the mDNS browser. What it
// accepts must also survive the browsing logic, and a query written from it
// must read back.
#include "platform/mdns/dns_message.hpp"
#include "platform/mdns/resolver.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantorel::mdns;
    auto msg = dns::parse({data, size});
    if (!msg) return 0;

    for (const auto& r : msg->records) {
        if (r.name.wire_length() > dns::kMaxNameLength) std::abort();
        if (r.ttl > 0x7FFFFFFFu) std::abort();
    }

    // Every question and record we can write reads back as the same count.
    std::vector<dns::Record> writable;
    for (const auto& r : msg->records)
        if (!std::holds_alternative<dns::Other>(r.data)) writable.push_back(r);
    const auto query = dns::build_query(msg->questions, writable, SIZE_MAX);
    auto again = dns::parse(query);
    const size_t kept = std::min<size_t>(writable.size(), 0xFFFF);
    if (!again || again->questions.size() != msg->questions.size() || again->records.size() != kept) std::abort();

    // The browsing logic over the parsed records: browse the first PTR owner
    // (or a fixed type) so that the records lead somewhere.
    Resolver resolver;
    const auto now = Clock::now();
    auto type = dns::Name::from_text("_vantorel._tcp.local.").value();
    for (const auto& r : msg->records)
        if (r.type == dns::kTypePtr) {
            type = r.name;
            break;
        }
    resolver.add_browse(type, now);
    resolver.on_response(*msg, now);
    resolver.expire(now + std::chrono::seconds(2));
    for (const auto& q : resolver.due_queries(now + std::chrono::seconds(1)))
        if (!dns::parse(q)) std::abort();
    resolver.take_events();
    return 0;
}
