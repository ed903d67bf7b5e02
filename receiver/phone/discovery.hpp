// Finding phones on the local network by multicast DNS, and reading a typed
// phone address.
#pragma once

#include "core/result.hpp"
#include "platform/mdns/events.hpp"
#include "platform/net/address.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// One phone found on the network.
struct PhoneEntry {
    std::string name;         // display name, unique within one list
    net::SocketAddress addr;  // IPv4 preferred; IPv6 with flow information and scope 0

    friend bool operator==(const PhoneEntry&, const PhoneEntry&) = default;
};

namespace discovery {

// The service type the phone app advertises.
inline constexpr std::string_view kServiceType = "_vantorel._tcp.local.";
// The port taken when a typed address has none.
inline constexpr uint16_t kDefaultPort = 7310;

// Browses for phones for the whole window (unless the browser stops
// earlier) and gives those that resolved, sorted byte-wise by name. A
// browser that cannot start or browse gives its error unchanged. Writes no
// log lines.
Result<std::vector<PhoneEntry>> scan(std::chrono::milliseconds window);

// "a.b.c.d:port", "[v6]:port", or a bare IPv4 or IPv6 address with port 7310.
// Anything else fails with "not an IP address or IP:port: " and the text.
Result<net::SocketAddress> parse_address(std::string_view text);

// The display name of a full service instance name: the service type and
// the dots before it cut off when the name ends with it, bytes that are not
// valid UTF-8 turned into U+FFFD, then every "\032" turned into a blank.
// Other escapes stay.
std::string display_name(std::string_view full_name);

// The entry for a resolved service: its first IPv4 address, else its first
// address; nothing when it has no address.
std::optional<PhoneEntry> entry_for(const mdns::ResolvedService& service);

}  // namespace discovery
}  // namespace vantorel
