/*
 * Decides whether a packet came from the local link, by its TTL or by comparing its source with
 * the subnets of the interface it arrived on. read_interface_prefixes() builds the table of
 * subnets from the system's address list, and on_link() compares bits against it. SourceCheck
 * keeps one such table with the time it was read, and accepts() renews it when it is too old or
 * when it would refuse a packet.
 */
#include "platform/mdns/source_check.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

namespace vantorel::mdns {
namespace {

// The second byte is masked to its top two bits, so FE80 to FEBF match and FEC0 does not.
bool is_link_local_v6(const IpAddress& ip) noexcept {
    const auto b = ip.bytes();
    return ip.is_v6() && b[0] == 0xFE && (b[1] & 0xC0) == 0x80;  // fe80::/10
}

// Whether the first `bits` bits of two addresses of one family are the same.
bool same_prefix(std::span<const uint8_t> a, std::span<const uint8_t> b, unsigned bits) noexcept {
    // Limits the length to the address, so that a[whole] below stays in range: 40 bits on an IPv4
    // address become 32, and the function returns before the partial byte.
    bits = std::min<unsigned>(bits, static_cast<unsigned>(a.size()) * 8);
    const size_t whole = bits / 8;
    if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
    if (bits % 8 == 0) return true;
    // For 20 bits, two whole bytes are compared and the mask is 0xF0, the upper half of the third.
    const auto mask = static_cast<uint8_t>(0xFF << (8 - bits % 8));
    return ((a[whole] ^ b[whole]) & mask) == 0;
}

std::optional<IpAddress> ip_of(const sockaddr* sa) {
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET) return IpAddress::from(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    if (sa->sa_family == AF_INET6) return IpAddress::from(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    return std::nullopt;
}

// The prefix length of a netmask: its leading one bits.
unsigned prefix_length(const IpAddress& mask) noexcept {
    unsigned length = 0;
    for (uint8_t b : mask.bytes()) {
        length += static_cast<unsigned>(std::countl_one(b));
        if (b != 0xFF) break;
    }
    return length;
}

}  // namespace

bool on_link(const IpAddress& source, std::span<const Prefix> arrived_on) noexcept {
    if (is_link_local_v6(source)) return true;
    return std::any_of(arrived_on.begin(), arrived_on.end(), [&](const Prefix& p) {
        // The family is compared first because same_prefix() needs both addresses to have the same
        // length.
        return p.address.is_v4() == source.is_v4() && same_prefix(source.bytes(), p.address.bytes(), p.length);
    });
}

// An unknown TTL of -1 is not 255, so such a packet has to pass by its source.
bool accept_source(const IpAddress& source, int ttl, std::span<const Prefix> arrived_on) noexcept {
    return ttl == kOnLinkTtl || on_link(source, arrived_on);
}

InterfacePrefixes read_interface_prefixes() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return {};
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, ::freeifaddrs);

    InterfacePrefixes out;
    std::map<std::string, unsigned> indexes;
    for (const ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
        const auto address = ip_of(a->ifa_addr);
        if (!address || a->ifa_name == nullptr) continue;
        auto known = indexes.find(a->ifa_name);
        // An interface is listed once per address, so its index is looked up once and remembered,
        // a failed lookup (0) included.
        if (known == indexes.end()) known = indexes.emplace(a->ifa_name, ::if_nametoindex(a->ifa_name)).first;
        if (known->second == 0) continue;
        // Without a netmask only the address itself is known to be there.
        const auto mask = ip_of(a->ifa_netmask);
        const unsigned whole = static_cast<unsigned>(address->bytes().size()) * 8;
        const unsigned length = mask && mask->is_v4() == address->is_v4() ? prefix_length(*mask) : whole;
        out[known->second].push_back(Prefix{*address, length});
    }
    return out;
}

SourceCheck::SourceCheck(Reader read) : read_(std::move(read)) {}

// The span points into prefixes_ and must not be kept across a new reading.
std::span<const Prefix> SourceCheck::prefixes_of(unsigned interface) const {
    auto it = prefixes_.find(interface);
    if (interface == 0 || it == prefixes_.end()) return {};
    return it->second;
}

// Tries the cheap tests first. With a reading made at 0 s, a packet it refuses at 0.5 s is
// dropped, one it refuses at 1 s causes a new reading, and at 10 s the table is read again before
// it is used.
bool SourceCheck::accepts(const IpAddress& source, unsigned interface, int ttl, Clock::time_point now) {
    // TTL 255 and IPv6 link-local need no interface.
    if (accept_source(source, ttl, {})) return true;
    const bool stale = !read_at_ || now - *read_at_ >= kLongestUse;
    if (!stale) {
        if (accept_source(source, ttl, prefixes_of(interface))) return true;
        if (now - *read_at_ < kShortestRefresh) return false;
    }
    prefixes_ = read_();
    // Noted even when the reading came back empty, so a failing reader is not called for each
    // packet either.
    read_at_ = now;
    return accept_source(source, ttl, prefixes_of(interface));
}

}  // namespace vantorel::mdns
