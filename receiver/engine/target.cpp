// How the worker turns the user's wish into one phone to connect to, and how
// it tells whether that wish changed while it was busy.
#include "receiver/engine/engine.hpp"

#include "core/text.hpp"


namespace vantorel::engine {

// Picks from the pass's own copies of wish and phone list. An empty result is no error: the worker
// sleeps and asks again with a fresh copy.
std::optional<PassTarget> resolve_target(const ConnectTarget& target, const std::vector<PhoneEntry>& phones,
                                         const std::optional<std::string>& last_phone) {
    const auto listed = [&](std::string_view name) -> std::optional<PassTarget> {
        for (const auto& phone : phones) {
            if (phone.name == name) return PassTarget{phone.name, phone.addr};
        }
        return std::nullopt;
    };
    switch (target.variant) {
        case ConnectTarget::None:
            return std::nullopt;
        case ConnectTarget::Auto:
            if (last_phone) {
                // With A and B listed and B used last, this gives B; once B has left the list, the
                // choice falls to A, the front entry.
                if (auto last = listed(*last_phone)) return last;
            }
            if (phones.empty()) return std::nullopt;
            return PassTarget{phones.front().name, phones.front().addr};
        case ConnectTarget::Phone:
            // A picked phone that is not listed gives nothing, never another phone in its place.
            return listed(target.phone);
        case ConnectTarget::Address:
            // An address needs no list entry, so its own text serves as the name.
            return PassTarget{target.address.to_string(), target.address};
    }
    return std::nullopt;
}

bool same_address(const net::SocketAddress& a, const net::SocketAddress& b) {
    if (!(a == b)) return false;
    // Both are equal by now, so asking one for its family is enough before the casts below.
    if (!a.is_v6()) return true;
    // The platform's comparison leaves the flow information out.
    const auto* x = reinterpret_cast<const sockaddr_in6*>(a.data());
    const auto* y = reinterpret_cast<const sockaddr_in6*>(b.data());
    return x->sin6_flowinfo == y->sin6_flowinfo;
}

bool target_changed(const ConnectTarget& before, const ConnectTarget& now) {
    if (before.variant != now.variant) return true;
    switch (now.variant) {
        case ConnectTarget::Phone: return before.phone != now.phone;
        case ConnectTarget::Address: return !same_address(before.address, now.address);
        // Auto and None carry no further detail, so a changed phone list alone does not count as a
        // new wish.
        default: return false;
    }
}

std::string unreachable_text(std::string_view name) {
    return "Couldn't reach " + text::escape_control(name) +
           ". Make sure Vantorel is open on the phone and both are on the same Wi-Fi.";
}

}  // namespace vantorel::engine
