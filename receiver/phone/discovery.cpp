#include "receiver/phone/discovery.hpp"

#include "platform/mdns/browser.hpp"

#include <algorithm>

namespace vantorel::discovery {

std::string display_name(std::string_view full_name) {
    std::string_view name = full_name;
    if (name.ends_with(kServiceType)) {
        name.remove_suffix(kServiceType.size());
        while (name.ends_with('.')) name.remove_suffix(1);
    }
    std::string out;
    out.reserve(name.size());
    constexpr std::string_view kBlank = "\\032";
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
    while (mdns::Clock::now() < deadline) {
        auto event = (*events)->next(deadline);
        if (!event) break;  // time-out, or the browser ended
        const auto* service = std::get_if<mdns::ResolvedService>(&*event);
        if (!service) continue;
        auto entry = entry_for(*service);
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

Result<net::SocketAddress> parse_address(std::string_view text) {
    if (auto addr = net::SocketAddress::parse(text)) return *addr;
    if (auto addr = net::SocketAddress::parse_ip(text, kDefaultPort)) return *addr;
    return Error("not an IP address or IP:port: " + std::string(text));
}

}  // namespace vantorel::discovery
