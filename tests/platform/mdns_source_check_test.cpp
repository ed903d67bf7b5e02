// The mDNS browser takes responses only from the local link (RFC 6762
// section 11): the decision by itself, and the browser in one network
// namespace with responses sent from a second one behind a veth pair.
#include "platform/mdns/browser.hpp"
#include "platform/mdns/source_check.hpp"
#include "tests/support/netns.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantorel::mdns {
namespace {

using namespace std::chrono_literals;
using testing::NetnsRun;
using testing::PeerNetns;

constexpr const char* kType = "_vantorel._tcp.local.";

IpAddress ip(std::string_view text) {
    const std::string s(text);
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) return IpAddress::from(v6);
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) != 1) throw std::invalid_argument("not an address: " + s);
    return IpAddress::from(v4);
}

// "10.71.1.1/24"
Prefix prefix(std::string_view text) {
    const size_t slash = text.find('/');
    return Prefix{ip(text.substr(0, slash)), static_cast<unsigned>(std::stoul(std::string(text.substr(slash + 1))))};
}

std::vector<Prefix> prefixes(std::initializer_list<const char*> texts) {
    std::vector<Prefix> out;
    for (const char* t : texts) out.push_back(prefix(t));
    return out;
}

// ---- The decision -----------------------------------------------------------

TEST(MdnsSourceCheck, TakesOnLinkSourcesOrTtl255) {
    const struct {
        const char* source;
        int ttl;  // -1: unknown
        std::initializer_list<const char*> arrived_on;
        bool taken;
    } cases[] = {
        // IPv4: the subnet of an address of the interface it arrived on.
        {"10.71.1.7", 64, {"10.71.1.1/24"}, true},
        {"10.71.1.255", 1, {"10.71.1.1/24"}, true},
        {"10.71.2.7", 64, {"10.71.1.1/24"}, false},
        {"10.71.2.7", 64, {"192.168.5.1/16", "10.71.1.1/24"}, false},
        {"10.71.1.7", 64, {"192.168.5.1/16", "10.71.1.1/24"}, true},
        {"192.168.200.3", 64, {"192.168.5.1/16", "10.71.1.1/24"}, true},
        {"10.71.1.127", 64, {"10.71.1.1/25"}, true},
        {"10.71.1.128", 64, {"10.71.1.1/25"}, false},
        {"10.71.1.1", 64, {"10.71.1.1/32"}, true},
        {"10.71.1.2", 64, {"10.71.1.1/32"}, false},
        {"10.71.1.1", 64, {"10.71.1.1/40"}, true},  // longer than the address: all of it
        {"10.71.1.2", 64, {"10.71.1.1/40"}, false},
        {"203.0.113.9", 64, {"10.71.1.1/0"}, true},  // an interface configured so says so
        {"127.0.0.1", 64, {"127.0.0.1/8"}, true},
        // No interface known: only TTL 255.
        {"10.71.1.7", 64, {}, false},
        // TTL 255 from anywhere; any other TTL, or none, is not enough.
        {"203.0.113.9", 255, {"10.71.1.1/24"}, true},
        {"203.0.113.9", 255, {}, true},
        {"203.0.113.9", 254, {"10.71.1.1/24"}, false},
        {"203.0.113.9", -1, {"10.71.1.1/24"}, false},
        {"203.0.113.9", 0, {}, false},
        // One family is not on the other's subnet.
        {"10.71.1.7", 64, {"::/0"}, false},
        {"::ffff:10.71.1.7", 64, {"10.71.1.1/24"}, false},
        {"::a47:107", 64, {"10.71.1.1/24"}, false},
        // IPv6: link-local (fe80::/10) always, else a prefix of the interface.
        {"fe80::1234", 64, {}, true},
        {"fe80::1234", 1, {"fd00:71:1::1/64"}, true},
        {"febf:ffff::1", 64, {}, true},
        {"fec0::1", 64, {}, false},
        {"fe7f::1", 64, {}, false},
        {"fd00:71:1::9", 64, {"fd00:71:1::1/64"}, true},
        {"fd00:71:2::9", 64, {"fd00:71:1::1/64"}, false},
        {"fd00:71:2::9", 64, {"fe80::1/64", "fd00:71:1::1/64"}, false},
        {"fd00:71:2::9", 64, {"fe80::1/64", "fd00:71:2::1/64"}, true},
        {"fd00:71:2::9", 255, {}, true},
        {"2001:db8::4", 64, {"2001:db8::5/127"}, true},
        {"2001:db8::6", 64, {"2001:db8::5/127"}, false},
        {"2001:db8:1:8000::1", 64, {"2001:db8:1::1/49"}, false},
        {"2001:db8:1:7fff::1", 64, {"2001:db8:1::1/49"}, true},
        {"::1", 64, {"::1/128"}, true},
        {"::2", 64, {"::1/128"}, false},
        {"ff02::fb", 64, {"fd00:71:1::1/64"}, false},
    };
    for (const auto& c : cases) {
        const auto arrived_on = prefixes(c.arrived_on);
        std::string where;
        for (const char* p : c.arrived_on) where += std::string(" ") + p;
        EXPECT_EQ(accept_source(ip(c.source), c.ttl, arrived_on), c.taken)
            << c.source << " TTL " << c.ttl << " on" << (where.empty() ? " (unknown)" : where);
    }
}

// ---- When the interfaces are read ----------------------------------------

struct Interfaces {
    InterfacePrefixes now;
    int reads = 0;

    SourceCheck check() {
        return SourceCheck([this] {
            ++reads;
            return now;
        });
    }
};

TEST(MdnsSourceCheck, ReadsTheInterfacesOnlyWhenAPacketNeedsThem) {
    Interfaces interfaces;
    interfaces.now[3] = prefixes({"10.71.1.1/24"});
    auto check = interfaces.check();
    const auto t0 = Clock::time_point{} + 1h;

    // TTL 255 and IPv6 link-local need no interface.
    EXPECT_TRUE(check.accepts(ip("203.0.113.9"), 3, 255, t0));
    EXPECT_TRUE(check.accepts(ip("fe80::1"), 3, 1, t0));
    EXPECT_EQ(interfaces.reads, 0);

    // The first that does reads them; one reading serves the next 10 s.
    EXPECT_TRUE(check.accepts(ip("10.71.1.7"), 3, 64, t0));
    EXPECT_TRUE(check.accepts(ip("10.71.1.8"), 3, 64, t0 + 9s));
    EXPECT_EQ(interfaces.reads, 1);
    // On another interface, or an unknown one, it is not on the link.
    EXPECT_FALSE(check.accepts(ip("10.71.1.7"), 4, 64, t0 + 9s));
    EXPECT_FALSE(check.accepts(ip("10.71.1.7"), 0, 64, t0 + 9s));
}

TEST(MdnsSourceCheck, ADropReadsTheInterfacesAgainAtMostOnceASecond) {
    Interfaces interfaces;
    interfaces.now[3] = prefixes({"10.71.1.1/24"});
    auto check = interfaces.check();
    const auto t0 = Clock::time_point{} + 1h;
    EXPECT_TRUE(check.accepts(ip("10.71.1.7"), 3, 64, t0));
    ASSERT_EQ(interfaces.reads, 1);

    // An address added: a drop within the second keeps the reading at hand...
    interfaces.now[3].push_back(prefix("10.71.2.1/24"));
    for (auto t = t0; t < t0 + 1s; t += 100ms) EXPECT_FALSE(check.accepts(ip("10.71.2.7"), 3, 64, t));
    EXPECT_EQ(interfaces.reads, 1);
    // ...and the first after it reads them again.
    EXPECT_TRUE(check.accepts(ip("10.71.2.7"), 3, 64, t0 + 1s));
    EXPECT_EQ(interfaces.reads, 2);

    // A flood from afar: one reading a second (at 2, 3, 4 and 5 s).
    for (auto t = t0 + 1s; t < t0 + 6s; t += 10ms) EXPECT_FALSE(check.accepts(ip("203.0.113.9"), 3, 64, t));
    EXPECT_EQ(interfaces.reads, 6);
}

TEST(MdnsSourceCheck, ARemovedAddressStopsCountingWithin10Seconds) {
    Interfaces interfaces;
    interfaces.now[3] = prefixes({"10.71.1.1/24"});
    auto check = interfaces.check();
    const auto t0 = Clock::time_point{} + 1h;
    EXPECT_TRUE(check.accepts(ip("10.71.1.7"), 3, 64, t0));

    interfaces.now.clear();  // the interface went away
    EXPECT_TRUE(check.accepts(ip("10.71.1.7"), 3, 64, t0 + 9s));
    EXPECT_FALSE(check.accepts(ip("10.71.1.7"), 3, 64, t0 + 10s));
    EXPECT_EQ(interfaces.reads, 2);
    // TTL 255 still passes.
    EXPECT_TRUE(check.accepts(ip("10.71.1.7"), 3, 255, t0 + 10s));
}

// ---- Between two namespaces ------------------------------------------------
//
// Here (the browser): vt-here 10.71.1.1/24 and fd00:71:1::1/64, with routes
// to 10.71.2.0/24 and fd00:71:2::/64 through it. There (the senders):
// vt-peer 10.71.2.1/24 and fd00:71:2::1/64, another subnet, and
// 10.71.1.2/24, fd00:71:1::2/64 and fe80::71:2/64, on the browser's. Every
// packet stays on the pair.

// A response sent again and again from the peer namespace, from port 5353.
struct Sent {
    const char* label;  // the service instance's first label
    const char* from;   // the source address, one of the peer's
    const char* to;     // the browser's address, or the mDNS group
    int ttl;            // IP TTL or IPv6 hop limit
    bool listed;        // whether the browser lists it
};

const Sent kSent[] = {
    // Another subnet, TTL below 255: could have come from anywhere.
    {"Far v4", "10.71.2.1", "10.71.1.1", 64, false},
    {"Far v4 multicast", "10.71.2.1", "224.0.0.251", 1, false},
    {"Far v6", "fd00:71:2::1", "fd00:71:1::1", 64, false},
    {"Far v6 multicast", "fd00:71:2::1", "ff02::fb", 1, false},
    // TTL 255: no router has passed it on.
    {"Far v4 TTL 255", "10.71.2.1", "10.71.1.1", 255, true},
    {"Far v6 hop limit 255", "fd00:71:2::1", "fd00:71:1::1", 255, true},
    // On the subnet of the interface it arrives on, or IPv6 link-local.
    {"Near v4", "10.71.1.2", "10.71.1.1", 64, true},
    {"Near v4 multicast", "10.71.1.2", "224.0.0.251", 1, true},
    {"Near v6", "fd00:71:1::2", "fd00:71:1::1", 64, true},
    {"Link-local v6 multicast", "fe80::71:2", "ff02::fb", 1, true},
};

void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

// A dotted name without escapes; labels may hold blanks.
void put_name(std::vector<uint8_t>& out, std::string_view name) {
    while (!name.empty()) {
        const size_t dot = name.find('.');
        const auto label = name.substr(0, dot);
        out.push_back(static_cast<uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    }
    out.push_back(0);
}

// One record; `data` is its wire form.
void put_record(std::vector<uint8_t>& out, std::string_view name, unsigned type, bool flush,
                const std::vector<uint8_t>& data) {
    put_name(out, name);
    put16(out, type);
    put16(out, flush ? 0x8001 : 0x0001);
    put32(out, 120);
    put16(out, static_cast<unsigned>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

// An unsolicited response announcing one instance: its PTR, SRV and the
// address of its host (the sender's own).
std::vector<uint8_t> announcement(const Sent& s, uint16_t port, const std::string& host) {
    const std::string instance = std::string(s.label) + "." + kType;
    std::vector<uint8_t> out;
    put16(out, 0);       // id
    put16(out, 0x8400);  // response, authoritative
    put16(out, 0);       // questions
    put16(out, 1);       // answers
    put16(out, 0);       // authority
    put16(out, 2);       // additional

    std::vector<uint8_t> ptr;
    put_name(ptr, instance);
    put_record(out, kType, 12, false, ptr);

    std::vector<uint8_t> srv;
    put16(srv, 0);
    put16(srv, 0);
    put16(srv, port);
    put_name(srv, host);
    put_record(out, instance, 33, true, srv);

    in6_addr v6{};
    in_addr v4{};
    if (inet_pton(AF_INET6, s.from, &v6) == 1) {
        put_record(out, host, 28, true, std::vector<uint8_t>(v6.s6_addr, v6.s6_addr + 16));
    } else {
        inet_pton(AF_INET, s.from, &v4);
        const auto* b = reinterpret_cast<const uint8_t*>(&v4);
        put_record(out, host, 1, true, std::vector<uint8_t>(b, b + 4));
    }
    return out;
}

template <class T>
void set_option(int fd, int level, int name, const T& value, const char* what) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
        throw std::runtime_error(std::string("setting ") + what + ": " + std::strerror(errno));
}

// Sends `message` as `s` says, from a socket bound to s.from port 5353 on
// the interface `index`. Sending may fail while neighbours are not yet
// known; the next round sends again.
void send_once(const Sent& s, unsigned index, const std::vector<uint8_t>& message) {
    sockaddr_storage from{};
    sockaddr_storage to{};
    socklen_t length = 0;
    auto* from6 = reinterpret_cast<sockaddr_in6*>(&from);
    auto* to6 = reinterpret_cast<sockaddr_in6*>(&to);
    auto* from4 = reinterpret_cast<sockaddr_in*>(&from);
    auto* to4 = reinterpret_cast<sockaddr_in*>(&to);
    const bool v6 = inet_pton(AF_INET6, s.from, &from6->sin6_addr) == 1;
    if (v6) {
        from6->sin6_family = to6->sin6_family = AF_INET6;
        from6->sin6_port = to6->sin6_port = htons(5353);
        inet_pton(AF_INET6, s.to, &to6->sin6_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&from6->sin6_addr)) from6->sin6_scope_id = index;
        if (IN6_IS_ADDR_MULTICAST(&to6->sin6_addr)) to6->sin6_scope_id = index;
        length = sizeof(sockaddr_in6);
    } else {
        from4->sin_family = to4->sin_family = AF_INET;
        from4->sin_port = to4->sin_port = htons(5353);
        inet_pton(AF_INET, s.from, &from4->sin_addr);
        inet_pton(AF_INET, s.to, &to4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    try {
        set_option(fd, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
        if (v6) {
            set_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1, "IPV6_V6ONLY");
            set_option(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, s.ttl, "IPV6_UNICAST_HOPS");
            set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, s.ttl, "IPV6_MULTICAST_HOPS");
            set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(index), "IPV6_MULTICAST_IF");
        } else {
            ip_mreqn via{};
            via.imr_ifindex = static_cast<int>(index);
            set_option(fd, IPPROTO_IP, IP_TTL, s.ttl, "IP_TTL");
            set_option(fd, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<unsigned char>(s.ttl), "IP_MULTICAST_TTL");
            set_option(fd, IPPROTO_IP, IP_MULTICAST_IF, via, "IP_MULTICAST_IF");
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), length) != 0)
            throw std::runtime_error(std::string("binding ") + s.from + ": " + std::strerror(errno));
        [[maybe_unused]] auto n = ::sendto(fd, message.data(), message.size(), 0,
                                           reinterpret_cast<const sockaddr*>(&to), length);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void join_the_namespaces(const PeerNetns& peer) {
    const std::string here = PeerNetns::kHere;
    const std::string there = PeerNetns::kPeer;
    peer.ip_here({"addr", "add", "10.71.1.1/24", "dev", here});
    peer.ip_here({"-6", "addr", "add", "fd00:71:1::1/64", "dev", here, "nodad"});
    peer.ip_here({"link", "set", here, "up"});
    peer.ip_here({"route", "add", "10.71.2.0/24", "dev", here});
    peer.ip_here({"-6", "route", "add", "fd00:71:2::/64", "dev", here});
    peer.ip_there({"addr", "add", "10.71.2.1/24", "dev", there});
    peer.ip_there({"addr", "add", "10.71.1.2/24", "dev", there});
    peer.ip_there({"-6", "addr", "add", "fd00:71:2::1/64", "dev", there, "nodad"});
    peer.ip_there({"-6", "addr", "add", "fd00:71:1::2/64", "dev", there, "nodad"});
    peer.ip_there({"-6", "addr", "add", "fe80::71:2/64", "dev", there, "nodad"});
    peer.ip_there({"link", "set", there, "up"});
}

// Joins the namespaces, sends every kSent response five times a second from
// the peer, browses for `window` here and gives the instances that resolved,
// one a line, sorted.
NetnsRun browse_beside_a_peer(std::chrono::milliseconds window) {
    return testing::run_in_private_netns(
        [&] {
            PeerNetns peer;
            join_the_namespaces(peer);

            std::atomic<bool> stop{false};
            std::string send_error;
            std::thread sender([&] {
                try {
                    peer.enter();
                    const unsigned index = ::if_nametoindex(PeerNetns::kPeer);
                    if (index == 0) throw std::runtime_error("no vt-peer in the peer namespace");
                    std::vector<std::vector<uint8_t>> messages;
                    for (size_t i = 0; i < std::size(kSent); ++i)
                        messages.push_back(announcement(kSent[i], static_cast<uint16_t>(7310 + i),
                                                        "host-" + std::to_string(i) + ".local."));
                    while (!stop) {
                        for (size_t i = 0; i < std::size(kSent); ++i) send_once(kSent[i], index, messages[i]);
                        std::this_thread::sleep_for(200ms);
                    }
                } catch (const std::exception& e) {
                    send_error = e.what();
                }
            });
            const auto stop_sending = [&] {
                stop = true;
                if (sender.joinable()) sender.join();
            };
            struct AtEnd {
                const decltype(stop_sending)& run;
                ~AtEnd() { run(); }
            } at_end{stop_sending};

            auto browser = Browser::start();
            if (!browser) throw std::runtime_error(browser.error().message());
            auto events = browser->browse(kType);
            if (!events) throw std::runtime_error(events.error().message());
            std::vector<std::string> names;
            const auto deadline = Clock::now() + window;
            while (auto event = (*events)->next(deadline)) {
                const auto* service = std::get_if<ResolvedService>(&*event);
                if (service && std::find(names.begin(), names.end(), service->instance_name) == names.end())
                    names.push_back(service->instance_name);
            }
            browser->shutdown();
            stop_sending();
            if (!send_error.empty()) throw std::runtime_error("sending: " + send_error);
            std::sort(names.begin(), names.end());
            std::string out;
            for (const auto& n : names) out += n + "\n";
            return out;
        },
        60s);
}

TEST(MdnsSourceCheck, ResponsesFromAnotherSubnetAreListedOnlyWithTtl255) {
    const auto run = browse_beside_a_peer(3s);
    if (run.outcome == NetnsRun::Outcome::unavailable) GTEST_SKIP() << run.output;
    ASSERT_EQ(run.outcome, NetnsRun::Outcome::ok) << run.output;
    std::vector<std::string> expected;
    for (const auto& s : kSent)
        if (s.listed) expected.push_back(std::string(s.label) + "." + kType);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) listed.push_back(line);
    EXPECT_EQ(listed, expected) << run.output;
}

}  // namespace
}  // namespace vantorel::mdns
