/*
 * Sets up the UDP multicast sockets for mDNS queries and moves datagrams through them, one socket
 * per address family. The interface list from multicast_interfaces() goes into
 * MulticastSocket::open(), which binds the shared port, asks the kernel for arrival details and
 * joins the group interface by interface. The indexes that joined are kept in joined_, and send()
 * walks that list to repeat a message on each of them. receive() turns the kernel's control
 * messages into an Arrival, whose interface and TTL the source check needs. System call failures
 * travel through errno, so they are picked up right after the failing call.
 */
#include "platform/mdns/multicast.hpp"

#include "core/log.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace vantorel::mdns {
namespace {

constexpr const char* kGroupV4 = "224.0.0.251";
constexpr const char* kGroupV6 = "ff02::fb";

const log::ModuleLogger logger{"vantorel_platform::mdns"};

// The option length comes from the type of the value, so the caller's choice of type decides how
// many bytes the kernel reads: an int, an unsigned char or a request struct. On false, errno still
// holds the reason.
template <class T>
bool set_option(int fd, int level, int name, const T& value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// The options have to be set before bind(), since that is when the kernel decides whether the port
// may be shared. Their results are not looked at: if sharing was refused and the port is taken,
// bind() fails and reports it.
Status bind_shared(int fd, int family) {
    const int on = 1;
    // Either option lets us share the port with a responder already there;
    // SO_REUSEPORT is what other mDNS stacks on Linux set.
    set_option(fd, SOL_SOCKET, SO_REUSEADDR, on);
    set_option(fd, SOL_SOCKET, SO_REUSEPORT, on);
    if (family == AF_INET) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(kMdnsPort);
        // The wildcard address takes datagrams sent to the group as well as those sent to the
        // machine's own addresses.
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return Error::from_last_errno();
    } else {
        // Without this an IPv6 wildcard socket can also cover the IPv4 port, and would then
        // overlap with the separate IPv4 socket.
        set_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, on);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(kMdnsPort);
        any.sin6_addr = in6addr_any;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return Error::from_last_errno();
    }
    return {};
}

// Each datagram's interface and TTL come with it as control messages.
Status ask_for_arrival(int fd, int family) {
    const int on = 1;
    // The && stops at the first option refused, so errno below belongs to that one.
    const bool asked = family == AF_INET ? set_option(fd, IPPROTO_IP, IP_PKTINFO, on) &&
                                               set_option(fd, IPPROTO_IP, IP_RECVTTL, on)
                                         : set_option(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, on) &&
                                               set_option(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, on);
    if (!asked) return Error::from_last_errno();
    return {};
}

// Copies the payload out with memcpy because CMSG_DATA need not be aligned for T. A control
// message too short to hold a T gives nullopt, so the copy stays within what the kernel delivered.
// T has to be trivially copyable.
template <class T>
std::optional<T> control_data(const cmsghdr* c) {
    if (c->cmsg_len < CMSG_LEN(sizeof(T))) return std::nullopt;
    T value;
    std::memcpy(&value, CMSG_DATA(c), sizeof value);
    return value;
}

// The interface and TTL from a received message's control messages; what
// is missing stays unknown.
void read_arrival(msghdr& message, Arrival& arrival) {
    // The types that arrive differ from the options that asked for them: IP_RECVTTL brings IP_TTL,
    // IPV6_RECVPKTINFO brings IPV6_PKTINFO and IPV6_RECVHOPLIMIT brings IPV6_HOPLIMIT.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            if (auto info = control_data<in_pktinfo>(c)) arrival.interface = static_cast<unsigned>(info->ipi_ifindex);
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
            if (auto ttl = control_data<int>(c)) arrival.ttl = *ttl;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            if (auto info = control_data<in6_pktinfo>(c)) arrival.interface = info->ipi6_ifindex;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) {
            if (auto hops = control_data<int>(c)) arrival.ttl = *hops;
        }
    }
}

// Joins by interface index, so the address field of the IPv4 request stays zero. A false return
// leaves errno for open() to log.
bool join(int fd, int family, unsigned index) {
    if (family == AF_INET) {
        ip_mreqn req{};
        inet_pton(AF_INET, kGroupV4, &req.imr_multiaddr);
        req.imr_ifindex = static_cast<int>(index);
        return set_option(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, req);
    }
    ipv6_mreq req{};
    inet_pton(AF_INET6, kGroupV6, &req.ipv6mr_multiaddr);
    req.ipv6mr_interface = index;
    return set_option(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, req);
}

}  // namespace

// getifaddrs() lists one entry per address, so entries are merged by interface name: eth0 with one
// IPv4 and two IPv6 addresses comes up three times and gives one Interface with both flags set. A
// failed reading gives an empty list, with which open() then fails because nothing joined.
std::vector<Interface> multicast_interfaces() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return {};
    // Frees the list on each way out; the names are copied into the Interface before that.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, ::freeifaddrs);

    std::vector<Interface> multicast;
    std::vector<Interface> loopback;
    for (const ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || !(a->ifa_flags & IFF_UP)) continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        auto& into = (a->ifa_flags & IFF_LOOPBACK) ? loopback : multicast;
        if (!(a->ifa_flags & IFF_LOOPBACK) && !(a->ifa_flags & IFF_MULTICAST)) continue;
        auto it = std::find_if(into.begin(), into.end(), [&](const Interface& i) { return i.name == a->ifa_name; });
        if (it == into.end()) {
            // Index 0 means the name no longer resolves, for example because the interface went
            // away after the list was read.
            const unsigned index = ::if_nametoindex(a->ifa_name);
            if (index == 0) continue;
            // insert() may move the vector's storage, so the iterator it returns replaces the old
            // one before the flag is set through it.
            it = into.insert(into.end(), Interface{index, a->ifa_name, false, false});
        }
        (family == AF_INET ? it->has_v4 : it->has_v6) = true;
    }
    return multicast.empty() ? loopback : multicast;
}

Result<MulticastSocket> MulticastSocket::open(int family, std::span<const Interface> interfaces) {
    const char* name = family == AF_INET ? "IPv4" : "IPv6";
    MulticastSocket out;
    out.family_ = family;
    out.socket_ = net::Socket(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!out.socket_.valid()) return Error::from_last_errno().context(std::string("opening the ") + name + " socket");
    const int fd = out.socket_.fd();
    if (auto bound = bind_shared(fd, family); !bound)
        return std::move(bound).error().context(std::string("binding the ") + name + " socket to port 5353");
    // Without them no response could pass the source address check.
    if (auto asked = ask_for_arrival(fd, family); !asked)
        return std::move(asked).error().context(std::string("asking the ") + name +
                                                " socket for the interface and TTL of what it receives");

    // Link-local traffic only; and our queries must reach responders on this
    // machine too, so multicast loop stays on.
    const int hops = 255;
    const int loop = 1;
    if (family == AF_INET) {
        // The IPv4 options are given as single bytes and the IPv6 ones as int, the types these
        // socket options traditionally take. Receivers that check for TTL 255, as accept_source()
        // does, rely on the full value.
        const unsigned char ttl = 255;
        const unsigned char loop_v4 = 1;
        set_option(fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
        set_option(fd, IPPROTO_IP, IP_MULTICAST_LOOP, loop_v4);
    } else {
        set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops);
        set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, loop);
    }

    for (const auto& i : interfaces) {
        if (!(family == AF_INET ? i.has_v4 : i.has_v6)) continue;
        if (join(fd, family, i.index)) {
            out.joined_.push_back(i.index);
        } else {
            // Read errno before logging, which may itself make calls that change it.
            const auto why = Error::from_last_errno();
            logger()->debug("mDNS: {} group not joined on {}: {}", name, i.name, why.message());
        }
    }
    // One joined interface is enough to succeed; the others were skipped above.
    if (out.joined_.empty()) return Error(std::string("no interface joined the ") + name + " mDNS group");
    return out;
}

// The outgoing interface is a setting of the socket, not of one datagram, so it is changed before
// each sendto(). Two threads sending on the same socket could therefore switch it under each
// other. A failure on one interface does not stop the rest: with joined_ {2, 3} and a failed send
// on 3, the result is 1.
size_t MulticastSocket::send(std::span<const uint8_t> message) {
    const int fd = socket_.fd();
    size_t sent = 0;
    for (unsigned index : joined_) {
        int rc;
        if (family_ == AF_INET) {
            ip_mreqn via{};
            via.imr_ifindex = static_cast<int>(index);
            // Sending anyway would use the interface chosen in the round before and repeat the
            // query there.
            if (!set_option(fd, IPPROTO_IP, IP_MULTICAST_IF, via)) continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kMdnsPort);
            inet_pton(AF_INET, kGroupV4, &to.sin_addr);
            rc = static_cast<int>(::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                                           reinterpret_cast<const sockaddr*>(&to), sizeof to));
        } else {
            const int via = static_cast<int>(index);
            if (!set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, via)) continue;
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(kMdnsPort);
            // ff02::fb has link-local scope, so the address needs the interface index to be
            // complete.
            to.sin6_scope_id = index;
            inet_pton(AF_INET6, kGroupV6, &to.sin6_addr);
            rc = static_cast<int>(::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                                           reinterpret_cast<const sockaddr*>(&to), sizeof to));
        }
        if (rc >= 0) {
            ++sent;
        } else {
            const auto why = Error::from_last_errno();
            logger()->debug("mDNS: query not sent on interface {}: {}", index, why.message());
        }
    }
    return sent;
}

// Loops until a usable datagram is found or the socket has nothing more to give. `arrival` is
// written only for a datagram that is returned, so it keeps its old content when the result is 0.
size_t MulticastSocket::receive(std::span<uint8_t> into, Arrival& arrival) {
    for (;;) {
        sockaddr_storage sender{};
        // Room for the larger IPv6 packet info plus the TTL, with some to spare. The CMSG macros
        // read the buffer as cmsghdr, hence the alignment.
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(int)) + 64];
        iovec data{into.data(), into.size()};
        // Built anew in each round because recvmsg() overwrites the name and control lengths with
        // what it actually filled in.
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // With MSG_TRUNC the result is the datagram's real length, not the part copied: 2000 bytes
        // into a buffer of 1500 give 2000, which is how the check below sees the cut.
        const ssize_t n = ::recvmsg(socket_.fd(), &message, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        // A datagram larger than the buffer was cut: drop it rather than read half a message.
        if (static_cast<size_t>(n) > into.size()) continue;
        const auto* sa = reinterpret_cast<const sockaddr*>(&sender);
        auto address = net::SocketAddress::from_sockaddr(sa, message.msg_namelen);
        if (!address) continue;
        // Back to "unknown" first, so that an interface or TTL from an earlier datagram cannot
        // pass for this one's when a control message is absent.
        arrival = Arrival{};
        arrival.from = *address;
        arrival.source = address->is_v4() ? IpAddress::from(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)
                                          : IpAddress::from(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
        read_arrival(message, arrival);
        return static_cast<size_t>(n);
    }
}

}  // namespace vantorel::mdns
