// Phone discovery without the network: display names, the address a
// resolved service gives, and typed addresses.
#include "receiver/phone/discovery.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace vantorel {
namespace {

// The table holds names as mDNS writes them: `\\032` in the source is a backslash and three
// digits, and each one turns into a space, so two in a row give two spaces. A lone `\\03` is too
// short for that and stays as it is.
TEST(DiscoveryNames, DisplayNameFromFullInstanceName) {
    const struct {
        const char* full;
        const char* name;
    } cases[] = {
        {"Studio phone._vantorel._tcp.local.", "Studio phone"},
        {"Living\\032Room._vantorel._tcp.local.", "Living Room"},
        {"Desk\\032\\032Cam._vantorel._tcp.local.", "Desk  Cam"},
        // Trailing dots before the type go; other escapes stay.
        {"Cam..._vantorel._tcp.local.", "Cam"},
        {"Kitchen\\.Cam\\\\._vantorel._tcp.local.", "Kitchen\\.Cam\\\\"},
        // Not ending with the service type: the whole name, dots included.
        {"Living\\032Room._other._tcp.local.", "Living Room._other._tcp.local."},
        {"Living\\032Room._vantorel._tcp.local", "Living Room._vantorel._tcp.local"},
        {"_vantorel._tcp.local.", ""},
        {"\\03", "\\03"},
    };
    for (const auto& c : cases) EXPECT_EQ(discovery::display_name(c.full), c.name) << c.full;
}

mdns::IpAddress ip(const char* text) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) == 1) return mdns::IpAddress::from(v6);
    in_addr v4{};
    EXPECT_EQ(inet_pton(AF_INET, text, &v4), 1) << text;
    return mdns::IpAddress::from(v4);
}

TEST(DiscoveryNames, EntryPrefersIPv4AndNeedsAnAddress) {
    // In the first case an IPv6 address leads the list, yet the first IPv4 address after it is
    // taken. With IPv6 alone the first one listed wins, and without addresses there is no entry.
    const struct {
        std::vector<const char*> addresses;
        const char* expected;  // nullptr: no entry
    } cases[] = {
        {{"fe80::1", "192.168.1.20", "10.0.0.9"}, "192.168.1.20:7310"},
        {{"2001:db8::5", "fe80::1"}, "[2001:db8::5]:7310"},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        mdns::ResolvedService service;
        service.instance_name = "Living\\032Room._vantorel._tcp.local.";
        service.port = 7310;
        for (const char* a : c.addresses) service.addresses.push_back(ip(a));
        const auto entry = discovery::entry_for(service);
        if (c.expected == nullptr) {
            EXPECT_FALSE(entry.has_value());
            continue;
        }
        ASSERT_TRUE(entry.has_value()) << c.expected;
        EXPECT_EQ(entry->name, "Living Room");
        EXPECT_EQ(entry->addr.to_string(), c.expected);
        // The socket address is read directly here, so the scope and flow fields are checked
        // themselves and not through the printed text.
        if (entry->addr.is_v6()) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->addr.data());
            EXPECT_EQ(v6->sin6_scope_id, 0u);
            EXPECT_EQ(v6->sin6_flowinfo, 0u);
        }
    }
}

TEST(DiscoveryAddress, ParsesTypedAddresses) {
    // Without a port, 7310 is filled in. A bare IPv6 text is taken whole, so "fe80::1:2" is an
    // address and not port 2; brackets therefore demand a port, and "[::1]" is refused. A scope is
    // a decimal number up to 4294967295 (2^32 - 1) and is accepted only for a bracketed IPv6
    // address. Host names and stray spaces are refused.
    const struct {
        const char* text;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"10.0.0.5", "10.0.0.5:7310"},
        {"10.0.0.5:9000", "10.0.0.5:9000"},
        {"::1", "[::1]:7310"},
        {"[::1]:9000", "[::1]:9000"},
        {"fe80::1:2", "[fe80::1:2]:7310"},
        {"[::1]", nullptr},
        {"phone.local", nullptr},
        {"phone.local:7310", nullptr},
        {" 10.0.0.5", nullptr},
        {"10.0.0.5 ", nullptr},
        {"10.0.0.5: 9000", nullptr},
        {"10.0.0.5:65536", nullptr},
        {"[10.0.0.5]:9000", nullptr},
        {"", nullptr},
        {"[fe80::1%2]:9000", "[fe80::1%2]:9000"},
        {"[fe80::1%4294967295]:9000", "[fe80::1%4294967295]:9000"},
        {"[fe80::1%4294967296]:9000", nullptr},
        {"[fe80::1%eth0]:9000", nullptr},
        {"[fe80::1%]:9000", nullptr},
        {"[fe80::1%2]", nullptr},
        {"fe80::1%2", nullptr},
        {"[10.0.0.5%2]:9000", nullptr},
    };
    for (const auto& c : cases) {
        const auto addr = discovery::parse_address(c.text);
        if (c.expected != nullptr) {
            // The streamed text is evaluated only when the assertion fails, so `error()` isn't
            // asked of a good result.
            ASSERT_TRUE(addr.ok()) << c.text << ": " << addr.error().message();
            EXPECT_EQ(addr->to_string(), c.expected);
        } else {
            ASSERT_FALSE(addr.ok()) << c.text << " gave " << addr->to_string();
            // The message repeats the input unchanged, including its spaces.
            EXPECT_EQ(addr.error().message(), std::string("not an IP address or IP:port: ") + c.text);
        }
    }
}

}  // namespace
}  // namespace vantorel
