/*
 * Keeps both address families in one 16-byte array in network order, so converting to and from the
 * socket types is a plain byte copy without swapping.
 */
#include "platform/mdns/ip_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace vantorel::mdns {

IpAddress IpAddress::v4(std::span<const uint8_t, 4> bytes) noexcept {
    IpAddress out;
    out.v4_ = true;
    // The other 12 bytes stay zero. The defaulted comparison covers all 16, so equal IPv4
    // addresses depend on this.
    std::copy(bytes.begin(), bytes.end(), out.bytes_.begin());
    return out;
}

IpAddress IpAddress::v6(std::span<const uint8_t, 16> bytes) noexcept {
    IpAddress out;
    out.v4_ = false;
    std::copy(bytes.begin(), bytes.end(), out.bytes_.begin());
    return out;
}

IpAddress IpAddress::from(const in_addr& ip) noexcept {
    std::array<uint8_t, 4> raw;
    std::memcpy(raw.data(), &ip, raw.size());
    return v4(raw);
}

IpAddress IpAddress::from(const in6_addr& ip) noexcept {
    std::array<uint8_t, 16> raw;
    std::memcpy(raw.data(), &ip, raw.size());
    return v6(raw);
}

in_addr IpAddress::to_in_addr() const noexcept {
    in_addr out{};
    std::memcpy(&out, bytes_.data(), sizeof out);
    return out;
}

in6_addr IpAddress::to_in6_addr() const noexcept {
    in6_addr out{};
    std::memcpy(&out, bytes_.data(), sizeof out);
    return out;
}

std::string IpAddress::to_string() const {
    // Large enough for either family, and zeroed so that a failed conversion gives an empty
    // string.
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v4_ ? AF_INET : AF_INET6, bytes_.data(), buf, sizeof buf);
    return buf;
}

}  // namespace vantorel::mdns
