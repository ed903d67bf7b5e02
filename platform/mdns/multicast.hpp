// The multicast DNS sockets: one for IPv4 (224.0.0.251) and one for IPv6
// (ff02::fb), both on port 5353 and shared with the other responders and
// browsers of the machine (SO_REUSEADDR, SO_REUSEPORT). Each datagram comes
// with the interface it arrived on and its TTL, for the source address
// check (source_check.hpp).
#pragma once

#include "core/result.hpp"
#include "platform/mdns/ip_address.hpp"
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

// Where a received datagram came from and how it got here.
struct Arrival {
    net::SocketAddress from;
    IpAddress source;        // the address of `from`
    unsigned interface = 0;  // the index of the interface it arrived on; 0 when unknown
    int ttl = -1;            // its IP TTL or IPv6 hop limit; -1 when unknown
};

class MulticastSocket {
public:
    // Binds the shared port, asks for each datagram's interface and TTL,
    // and joins the group on every interface of the family; an interface
    // that refuses is skipped. Fails when no interface could join, or the
    // interface and TTL cannot be had.
    static Result<MulticastSocket> open(int family, std::span<const Interface> interfaces);

    int fd() const noexcept { return socket_.fd(); }
    int family() const noexcept { return family_; }

    // Sends to the group once on every joined interface; gives the number of
    // interfaces it went out on.
    size_t send(std::span<const uint8_t> message);
    // One waiting datagram, without blocking: its length (0 when none is
    // waiting or it did not fit), its sender and how it arrived.
    size_t receive(std::span<uint8_t> into, Arrival& arrival);

private:
    net::Socket socket_;
    int family_ = 0;
    std::vector<unsigned> joined_;  // interface indexes
};

}  // namespace vantorel::mdns
