// Which received packets the browser takes: RFC 6762 section 11, "Source
// Address Check". A packet is taken when its IP TTL (IPv6 hop limit) is
// 255, so no router passed it on, or when its source is on the local link:
// in the subnet of an address of the interface it arrived on, or any IPv6
// link-local address (fe80::/10). Anything else may have come from anywhere
// and is dropped: with automatic connection, a response from afar would
// make the receiver connect to its sender.
#pragma once

#include "platform/mdns/events.hpp"
#include "platform/mdns/ip_address.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace vantorel::mdns {

// The TTL of a packet that no router passed on: mDNS senders use it.
inline constexpr int kOnLinkTtl = 255;

// An address of an interface and the length of its subnet's prefix
// (10.71.1.1/24: 24).
struct Prefix {
    IpAddress address;
    unsigned length = 0;  // more than the address has counts as all of it
};

// The prefixes of each interface, by interface index.
using InterfacePrefixes = std::map<unsigned, std::vector<Prefix>>;

// True when `source` is on the local link for a packet that arrived on an
// interface with these prefixes: an IPv6 link-local address, or within one
// of the prefixes of its own family.
bool on_link(const IpAddress& source, std::span<const Prefix> arrived_on) noexcept;

// The whole check for one packet: `ttl` is its TTL or hop limit (-1 when
// unknown), `arrived_on` the prefixes of the interface it came in on (none
// when unknown).
bool accept_source(const IpAddress& source, int ttl, std::span<const Prefix> arrived_on) noexcept;

// The IPv4 and IPv6 prefixes of every interface (getifaddrs). Nothing when
// they cannot be read.
InterfacePrefixes read_interface_prefixes();

// The check with the interfaces' prefixes read only when a packet needs them
// (TTL below 255 and not IPv6 link-local), and then again only as seldom as
// this allows while interfaces can change:
// - a reading serves for kLongestUse at most, so a removed address stops
//   counting soon after;
// - a packet that the reading at hand would drop reads them again first,
//   as long as the reading is kShortestRefresh old, so an address just
//   added counts soon while a flood from afar costs one reading a second.
class SourceCheck {
public:
    static constexpr Clock::duration kLongestUse = std::chrono::seconds(10);
    static constexpr Clock::duration kShortestRefresh = std::chrono::seconds(1);

    using Reader = std::function<InterfacePrefixes()>;
    explicit SourceCheck(Reader read = read_interface_prefixes);

    // Whether to take a packet from `source` that arrived on the interface
    // `interface` (0: unknown) with this TTL or hop limit (-1: unknown).
    bool accepts(const IpAddress& source, unsigned interface, int ttl, Clock::time_point now);

private:
    std::span<const Prefix> prefixes_of(unsigned interface) const;

    Reader read_;
    InterfacePrefixes prefixes_;
    std::optional<Clock::time_point> read_at_;
};

}  // namespace vantorel::mdns
