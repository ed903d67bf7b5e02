// An IPv4 or IPv6 socket address (address plus port), with the usual text
// forms: "192.168.1.20:7310" and "[fe80::1]:7310".
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::net {

class SocketAddress {
public:
    SocketAddress() = default;
    // An address with a port; an IPv6 one has flow information and scope 0.
    SocketAddress(const in_addr& ip, uint16_t port) noexcept;
    SocketAddress(const in6_addr& ip, uint16_t port) noexcept;

    // "a.b.c.d:port" or "[v6]:port", the whole text and nothing else.
    static std::optional<SocketAddress> parse(std::string_view text);
    // A bare IPv4 or IPv6 address (no brackets) with the given port.
    static std::optional<SocketAddress> parse_ip(std::string_view text, uint16_t port);
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* sa, socklen_t len);
    static SocketAddress v4_loopback(uint16_t port);
    static SocketAddress v6_loopback(uint16_t port);

    bool is_v4() const noexcept { return storage_.ss_family == AF_INET; }
    bool is_v6() const noexcept { return storage_.ss_family == AF_INET6; }
    bool empty() const noexcept { return len_ == 0; }
    int family() const noexcept { return storage_.ss_family; }
    uint16_t port() const noexcept;
    void set_port(uint16_t port) noexcept;

    std::string ip_string() const;
    std::string to_string() const;

    const sockaddr* data() const noexcept { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t size() const noexcept { return len_; }

    friend bool operator==(const SocketAddress& a, const SocketAddress& b) noexcept;

private:
    sockaddr_storage storage_{};
    socklen_t len_ = 0;
};

}  // namespace vantorel::net
