/*
 * Turns multicast DNS events into a sorted list of phones, and typed text into a socket address.
 * In scan, a resolved service goes through entry_for, which picks one address and has display_name
 * clean the name; that name then decides duplicates and the order of the list. parse_address is a
 * separate path that tries three readings of the text in turn, with parse_scoped as the middle
 * one. Nothing is kept between calls.
 */
#include "receiver/phone/discovery.hpp"

#include "core/text.hpp"
#include "platform/mdns/browser.hpp"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace vantorel::discovery {

std::string display_name(std::string_view full_name) {
    std::string_view name = full_name;
    if (name.ends_with(kServiceType)) {
        name.remove_suffix(kServiceType.size());
        while (name.ends_with('.')) name.remove_suffix(1);
    }
    // Labels are raw bytes on the wire; the name is shown, compared and
    // saved as text.
    const std::string valid = text::valid_utf8(name);
    // name now views the bytes of valid, so valid has to outlive the loop below.
    name = valid;
    std::string out;
    out.reserve(name.size());
    constexpr std::string_view kBlank = "\\032";
    // Copies byte by byte, but takes a four-character escape in one step: "My\032Phone" gives "My
    // Phone".
    for (size_t i = 0; i < name.size();) {
        if (name.substr(i).starts_with(kBlank)) {
            out += ' ';
            i += kBlank.size();
        } else {
            out += name[i++];
        }
    }
    return out;
}

std::optional<PhoneEntry> entry_for(const mdns::ResolvedService& service) {
    const auto& addresses = service.addresses;
    if (addresses.empty()) return std::nullopt;
    auto chosen = std::find_if(addresses.begin(), addresses.end(), [](const mdns::IpAddress& a) { return a.is_v4(); });
    if (chosen == addresses.end()) chosen = addresses.begin();
    const auto addr = chosen->is_v4() ? net::SocketAddress(chosen->to_in_addr(), service.port)
                                      : net::SocketAddress(chosen->to_in6_addr(), service.port);
    return PhoneEntry{display_name(service.instance_name), addr};
}

Result<std::vector<PhoneEntry>> scan(std::chrono::milliseconds window) {
    auto browser = mdns::Browser::start();
    if (!browser) return std::move(browser).error();
    auto events = browser->browse(kServiceType);
    if (!events) return std::move(events).error();

    const auto deadline = mdns::Clock::now() + window;
    std::vector<PhoneEntry> phones;
    // The deadline is tested here as well as passed to next, so a steady run of events cannot
    // stretch the window.
    while (mdns::Clock::now() < deadline) {
        auto event = (*events)->next(deadline);
        if (!event) break;  // time-out, or the browser ended
        const auto* service = std::get_if<mdns::ResolvedService>(&*event);
        if (!service) continue;
        auto entry = entry_for(*service);
        // A service without an address does not claim its name, so a later resolution that has one
        // can still be listed.
        if (!entry) continue;
        // The first resolution of a name wins, its address included.
        const bool known = std::any_of(phones.begin(), phones.end(), [&](const PhoneEntry& p) { return p.name == entry->name; });
        if (!known) phones.push_back(std::move(*entry));
    }
    browser->shutdown();

    // std::string compares its bytes as unsigned char: upper case before lower case.
    std::stable_sort(phones.begin(), phones.end(), [](const PhoneEntry& a, const PhoneEntry& b) { return a.name < b.name; });
    return phones;
}

namespace {

// "[v6%scope]:port" with a decimal scope id (the interface index the phone
// app shows for a link-local address). Interface names are not looked up.
std::optional<net::SocketAddress> parse_scoped(std::string_view text) {
    if (text.empty() || text.front() != '[') return std::nullopt;
    const auto close = text.find(']');
    const auto percent = text.find('%');
    if (close == std::string_view::npos || percent == std::string_view::npos || percent > close) return std::nullopt;
    const std::string_view scope_text = text.substr(percent + 1, close - percent - 1);
    // UINT32_MAX has ten digits, so longer text is refused, leading zeros included. Ten digits fit
    // in 64 bits, so the sum cannot overflow before the range check.
    if (scope_text.empty() || scope_text.size() > 10) return std::nullopt;
    uint64_t scope = 0;
    for (char c : scope_text) {
        if (c < '0' || c > '9') return std::nullopt;
        scope = scope * 10 + static_cast<uint64_t>(c - '0');
    }
    if (scope > UINT32_MAX) return std::nullopt;
    // Cuts out the percent sign and the scope: "[v6%12]:80" becomes "[v6]:80", and 12 is put back
    // as a number below.
    std::string plain(text.substr(0, percent));
    plain.append(text.substr(close));
    auto addr = net::SocketAddress::parse(plain);
    // The copy below reads a whole sockaddr_in6, so an IPv4 result must not get that far.
    if (!addr || !addr->is_v6()) return std::nullopt;
    sockaddr_in6 v6{};
    std::memcpy(&v6, addr->data(), sizeof v6);
    v6.sin6_scope_id = static_cast<uint32_t>(scope);
    return net::SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

}  // namespace

Result<net::SocketAddress> parse_address(std::string_view text) {
    // The order matters for the port: kDefaultPort comes in only after both forms that carry a
    // port have failed.
    if (auto addr = net::SocketAddress::parse(text)) return *addr;
    if (auto addr = parse_scoped(text)) return *addr;
    if (auto addr = net::SocketAddress::parse_ip(text, kDefaultPort)) return *addr;
    return Error("not an IP address or IP:port: " + std::string(text));
}

}  // namespace vantorel::discovery
