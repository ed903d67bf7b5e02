// An IPv4 or IPv6 address without a port, as an A or AAAA record gives it.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace vantorel::mdns {

class IpAddress {
public:
    // The 4 bytes of an A record or the 16 of an AAAA record, network order.
    static IpAddress v4(std::span<const uint8_t, 4> bytes) noexcept;
    static IpAddress v6(std::span<const uint8_t, 16> bytes) noexcept;
    static IpAddress from(const in_addr& ip) noexcept;
    static IpAddress from(const in6_addr& ip) noexcept;

    bool is_v4() const noexcept { return v4_; }
    bool is_v6() const noexcept { return !v4_; }
    in_addr to_in_addr() const noexcept;    // only for an IPv4 address
    in6_addr to_in6_addr() const noexcept;  // only for an IPv6 address
    // The bytes in network order: 4 of them for IPv4, 16 for IPv6.
    std::span<const uint8_t> bytes() const noexcept { return {bytes_.data(), v4_ ? 4u : 16u}; }
    std::string to_string() const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;

private:
    bool v4_ = true;
    std::array<uint8_t, 16> bytes_{};  // IPv4 uses the first 4
};

}  // namespace vantorel::mdns
