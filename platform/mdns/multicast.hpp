// The multicast DNS sockets: one for IPv4 (224.0.0.251) and one for IPv6
// (ff02::fb), both on port 5353 and shared with the other responders and
// browsers of the machine (SO_REUSEADDR, SO_REUSEPORT).
#pragma once

#include "core/result.hpp"
#include "platform/net/address.hpp"
#include "platform/net/socket.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorel::mdns {

inline constexpr uint16_t kMdnsPort = 5353;

struct Interface {
    unsigned index = 0;
    std::string name;
    bool has_v4 = false;  // has an IPv4 address
    bool has_v6 = false;  // has an IPv6 address
};

// The interfaces that are up and can multicast. Loopback counts only when
// nothing else does (a machine or namespace without a network).
std::vector<Interface> multicast_interfaces();

class MulticastSocket {
public:
    // Binds the shared port and joins the group on every interface of the
    // family; an interface that refuses is skipped. Fails when no interface
    // could join.
    static Result<MulticastSocket> open(int family, std::span<const Interface> interfaces);

    int fd() const noexcept { return socket_.fd(); }
    int family() const noexcept { return family_; }

    // Sends to the group once on every joined interface; gives the number of
    // interfaces it went out on.
    size_t send(std::span<const uint8_t> message);
    // One waiting datagram, without blocking: its length (0 when none is
    // waiting or it did not fit) and its sender.
    size_t receive(std::span<uint8_t> into, net::SocketAddress& from);

private:
    net::Socket socket_;
    int family_ = 0;
    std::vector<unsigned> joined_;  // interface indexes
};

}  // namespace vantorel::mdns
