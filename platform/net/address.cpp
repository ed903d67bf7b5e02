/*
 * Converts between text, the system's sockaddr structures and SocketAddress, which keeps the raw
 * bytes in a sockaddr_storage beside their valid length. Text goes through parse, which splits off
 * the port, to parse_ip, which lets inet_pton judge the address. Ready structures enter through
 * from_sockaddr, which checks family and length. Ports and addresses are stored in network byte
 * order, and ports are converted to host order at the interface. A default object has length 0 and
 * neither family, and the accessors below have an answer for that case too.
 */
#include "platform/net/address.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace vantorel::net {
namespace {

// Accepts one to five decimal digits up to 65535. from_chars takes no sign or leading space for an
// unsigned value, and comparing `end` with the end of the text rejects trailing characters such as
// "80x". "65536" fails on range, while "0" and "00080" pass.
std::optional<uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Dereferences the result unchecked, so the caller must pass a sockaddr_in or sockaddr_in6 with
// its family already set; otherwise from_sockaddr returns nothing.
template <class T>
SocketAddress from_struct(const T& s) {
    return *SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&s), sizeof s);
}

}  // namespace

SocketAddress::SocketAddress(const in_addr& ip, uint16_t port) noexcept {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr = ip;
    std::memcpy(&storage_, &v4, sizeof v4);
    len_ = sizeof v4;
}

SocketAddress::SocketAddress(const in6_addr& ip, uint16_t port) noexcept {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = ip;
    std::memcpy(&storage_, &v6, sizeof v6);
    len_ = sizeof v6;
}

std::optional<SocketAddress> SocketAddress::parse_ip(std::string_view text, uint16_t port) {
    // INET6_ADDRSTRLEN counts the terminating null, so texts of up to 45 characters pass.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton needs a null-terminated string, which a string_view does not promise.
    const std::string ip(text);
    sockaddr_in v4{};
    if (inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return from_struct(v4);
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        return from_struct(v6);
    }
    return std::nullopt;
}

// The two forms are told apart by a leading bracket. For "[::1]:7310" the closing bracket is at 4,
// so the port starts at 6 and the address is the three characters from 1.
std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        auto port = parse_port(text.substr(close + 2));
        if (!port) return std::nullopt;
        auto addr = parse_ip(text.substr(1, close - 1), *port);
        if (!addr || !addr->is_v6()) return std::nullopt;
        return addr;
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    auto addr = parse_ip(text.substr(0, colon), *port);
    // An IPv6 address without brackets is ambiguous: "::1:80" would split into "::1" and port 80.
    // Requiring IPv4 here refuses it.
    if (!addr || !addr->is_v4()) return std::nullopt;
    return addr;
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* sa, socklen_t len) {
    SocketAddress out;
    if (sa == nullptr) return std::nullopt;
    // A length beyond the structure is fine, as when a caller passes a whole sockaddr_storage;
    // only the structure's own size is copied and recorded. A shorter length or another family
    // gives nullopt.
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(&out.storage_, sa, sizeof(sockaddr_in));
        out.len_ = sizeof(sockaddr_in);
        return out;
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(&out.storage_, sa, sizeof(sockaddr_in6));
        out.len_ = sizeof(sockaddr_in6);
        return out;
    }
    return std::nullopt;
}

SocketAddress SocketAddress::v4_loopback(uint16_t port) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    // INADDR_LOOPBACK is a host-order number and needs htonl, whereas in6addr_loopback is already
    // a byte array in network order.
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return from_struct(v4);
}

SocketAddress SocketAddress::v6_loopback(uint16_t port) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    return from_struct(v6);
}

uint16_t SocketAddress::port() const noexcept {
    if (is_v4()) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    if (is_v6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    return 0;
}

// Does nothing on an empty address, which has no family to say where the port lies.
void SocketAddress::set_port(uint16_t port) noexcept {
    if (is_v4()) reinterpret_cast<sockaddr_in*>(&storage_)->sin_port = htons(port);
    if (is_v6()) reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_port = htons(port);
}

std::string SocketAddress::ip_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (is_v4()) inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, buf, sizeof buf);
    else if (is_v6()) inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, buf, sizeof buf);
    return buf;
}

std::string SocketAddress::to_string() const {
    if (is_v6()) {
        std::string out = "[" + ip_string();
        const auto scope = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_scope_id;
        // A link-local address is ambiguous without its interface, so a non-zero scope is shown,
        // as in "[fe80::1%2]:7310". This form is for display: inet_pton takes no scope suffix, so
        // parse refuses it.
        if (scope != 0) out += "%" + std::to_string(scope);
        return out + "]:" + std::to_string(port());
    }
    if (is_v4()) return ip_string() + ":" + std::to_string(port());
    return "(no address)";
}

// Compares fields rather than raw storage, so padding such as sin_zero cannot make equal addresses
// differ. The IPv6 scope counts, the flow information does not.
bool operator==(const SocketAddress& a, const SocketAddress& b) noexcept {
    if (a.len_ != b.len_ || a.family() != b.family()) return false;
    if (a.is_v4()) {
        auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage_);
        auto* y = reinterpret_cast<const sockaddr_in*>(&b.storage_);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a.is_v6()) {
        auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage_);
        auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage_);
        return x->sin6_port == y->sin6_port && x->sin6_scope_id == y->sin6_scope_id &&
               std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
    }
    return a.len_ == 0;
}

}  // namespace vantorel::net
