// The mDNS browsing logic, fed responses and times by hand.
#include "platform/mdns/resolver.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace vantorel::mdns {
namespace {

using namespace std::chrono_literals;
using dns::Name;
using dns::Record;

Name name(const char* text) { return *Name::from_text(text); }

Record record(const char* owner, uint16_t type, dns::RecordData data, uint32_t ttl = 120, bool flush = false) {
    Record r;
    r.name = name(owner);
    r.type = type;
    r.ttl = ttl;
    r.cache_flush = flush;
    r.section = dns::Section::additional;
    r.data = std::move(data);
    return r;
}

IpAddress ip(const char* text) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) == 1) return IpAddress::from(v6);
    in_addr v4{};
    inet_pton(AF_INET, text, &v4);
    return IpAddress::from(v4);
}

constexpr const char* kType = "_vantorel._tcp.local.";
constexpr const char* kPhone = "Studio phone._vantorel._tcp.local.";

Record ptr(const char* instance, uint32_t ttl = 4500) {
    return record(kType, dns::kTypePtr, dns::Ptr{name(instance)}, ttl);
}
Record srv(const char* instance, uint16_t port, const char* host = "studio.local.") {
    return record(instance, dns::kTypeSrv, dns::Srv{0, 0, port, name(host)}, 120, true);
}
Record a(const char* host, const char* addr) { return record(host, dns::kTypeA, dns::A{ip(addr)}, 120, true); }
Record aaaa(const char* host, const char* addr) { return record(host, dns::kTypeAaaa, dns::Aaaa{ip(addr)}, 120, true); }

dns::Message response(std::vector<Record> records) {
    dns::Message m;
    m.flags = 0x8400;
    m.records = std::move(records);
    return m;
}

// The questions of the queries due at `now`, as "name TYPE" texts.
std::vector<std::string> asked(Resolver& r, Clock::time_point now) {
    std::vector<std::string> out;
    for (const auto& bytes : r.due_queries(now)) {
        auto msg = dns::parse(bytes);
        EXPECT_TRUE(msg.ok());
        if (!msg) continue;
        for (const auto& q : msg->questions) {
            const char* type = q.type == dns::kTypePtr   ? "PTR"
                               : q.type == dns::kTypeSrv ? "SRV"
                               : q.type == dns::kTypeTxt ? "TXT"
                               : q.type == dns::kTypeA   ? "A"
                                                         : "AAAA";
            out.push_back(q.name.text() + " " + type);
        }
    }
    return out;
}

std::vector<ResolvedService> resolved(Resolver& r) {
    std::vector<ResolvedService> out;
    for (auto& [browse, event] : r.take_events())
        if (auto* s = std::get_if<ResolvedService>(&event)) out.push_back(*s);
    return out;
}

TEST(MdnsResolver, ResolvesFromOneResponseInAnyOrder) {
    Resolver r;
    const auto t0 = Clock::now();
    const size_t id = r.add_browse(name(kType), t0);
    EXPECT_EQ(asked(r, t0), std::vector<std::string>{"_vantorel._tcp.local. PTR"});

    // Addresses before the SRV before the PTR, plus records nobody asked about.
    r.on_response(response({aaaa("studio.local.", "fe80::1"), a("studio.local.", "192.168.1.20"),
                            a("other.local.", "10.0.0.1"), srv(kPhone, 7310),
                            record(kPhone, dns::kTypeTxt, dns::Txt{{"model=x"}}, 4500, true),
                            record("_other._tcp.local.", dns::kTypePtr, dns::Ptr{name("x._other._tcp.local.")}),
                            ptr(kPhone)}),
                  t0 + 10ms);
    const auto events = r.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, id);
    EXPECT_EQ(std::get<ServiceFound>(events[0].second).instance_name, kPhone);
    const auto& service = std::get<ResolvedService>(events[1].second);
    EXPECT_EQ(service.instance_name, kPhone);
    EXPECT_EQ(service.service_type, kType);
    EXPECT_EQ(service.host_name, "studio.local.");
    EXPECT_EQ(service.port, 7310);
    EXPECT_EQ(service.addresses, (std::vector<IpAddress>{ip("192.168.1.20"), ip("fe80::1")}));
    EXPECT_EQ(service.txt, std::vector<std::string>{"model=x"});

    // Nothing is missing, and the same answer again reports nothing new.
    EXPECT_TRUE(asked(r, t0 + 20ms).empty());
    r.on_response(response({ptr(kPhone), srv(kPhone, 7310), a("studio.local.", "192.168.1.20")}), t0 + 30ms);
    EXPECT_TRUE(r.take_events().empty());
}

TEST(MdnsResolver, AsksForWhatTheAnswersLeftOut) {
    Resolver r;
    const auto t0 = Clock::now();
    r.add_browse(name(kType), t0);
    asked(r, t0);

    r.on_response(response({ptr(kPhone)}), t0 + 10ms);
    EXPECT_EQ(asked(r, t0 + 10ms), (std::vector<std::string>{std::string(kPhone) + " SRV", std::string(kPhone) + " TXT"}));
    // Asked again after a second, then two (along with the browse's own PTR query).
    EXPECT_TRUE(asked(r, t0 + 500ms).empty());
    EXPECT_EQ(asked(r, t0 + 1010ms).size(), 3u);
    EXPECT_TRUE(asked(r, t0 + 2500ms).empty());
    EXPECT_EQ(asked(r, t0 + 3010ms).size(), 3u);

    r.on_response(response({srv(kPhone, 7310)}), t0 + 3100ms);
    EXPECT_EQ(asked(r, t0 + 3100ms), (std::vector<std::string>{"studio.local. A", "studio.local. AAAA"}));
    EXPECT_TRUE(resolved(r).empty());

    r.on_response(response({aaaa("studio.local.", "2001:db8::7")}), t0 + 3200ms);
    const auto services = resolved(r);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].addresses, std::vector<IpAddress>{ip("2001:db8::7")});
    EXPECT_TRUE(asked(r, t0 + 5000ms).empty());
}

TEST(MdnsResolver, BrowseQueriesBackOffAndCarryKnownAnswers) {
    Resolver r;
    const auto t0 = Clock::now();
    r.add_browse(name(kType), t0);
    EXPECT_EQ(asked(r, t0).size(), 1u);
    EXPECT_EQ(r.next_wakeup(), t0 + 1s);

    r.on_response(response({ptr(kPhone, 5), srv(kPhone, 7310), a("studio.local.", "10.0.0.2")}), t0 + 100ms);
    EXPECT_TRUE(asked(r, t0 + 999ms).empty());
    auto queries = r.due_queries(t0 + 1s);
    ASSERT_EQ(queries.size(), 1u);
    auto query = dns::parse(queries[0]);
    ASSERT_TRUE(query.ok());
    ASSERT_EQ(query->records.size(), 1u);  // the PTR, 4 s of its 5 left
    EXPECT_EQ(std::get<dns::Ptr>(query->records[0].data).target.text(), kPhone);
    EXPECT_EQ(query->records[0].ttl, 4u);

    // Next after 2 s more; by then under half the PTR's time is left, so it is not sent along.
    EXPECT_TRUE(asked(r, t0 + 2900ms).empty());
    queries = r.due_queries(t0 + 3s);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_TRUE(dns::parse(queries[0])->records.empty());
    EXPECT_TRUE(asked(r, t0 + 6900ms).empty());
    EXPECT_EQ(asked(r, t0 + 7s).size(), 1u);
}

TEST(MdnsResolver, FollowsChangesAndGoodbyes) {
    Resolver r;
    const auto t0 = Clock::now();
    r.add_browse(name(kType), t0);
    r.on_response(response({ptr(kPhone), srv(kPhone, 7310), a("studio.local.", "10.0.0.2")}), t0);
    ASSERT_EQ(resolved(r).size(), 1u);

    // A cache-flush SRV replaces the one older than a second: a new port.
    r.on_response(response({srv(kPhone, 7400)}), t0 + 2s);
    auto services = resolved(r);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].port, 7400);

    // Goodbye: the PTR goes a second later, and with it the instance.
    r.on_response(response({ptr(kPhone, 0)}), t0 + 3s);
    r.expire(t0 + 3500ms);
    r.on_response(response({srv(kPhone, 7500)}), t0 + 3600ms);
    EXPECT_EQ(resolved(r).size(), 1u);  // still known: the port change is reported
    r.expire(t0 + 4s);
    r.on_response(response({srv(kPhone, 7600)}), t0 + 4100ms);
    EXPECT_TRUE(r.take_events().empty());

    // Coming back is a new instance; the SRV of 7500 is still cached, while
    // the one of 7600 came for no known instance and was not kept.
    r.on_response(response({ptr(kPhone)}), t0 + 5s);
    const auto events = r.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ServiceFound>(events[0].second));
    EXPECT_EQ(std::get<ResolvedService>(events[1].second).port, 7500);
}

}  // namespace
}  // namespace vantorel::mdns
