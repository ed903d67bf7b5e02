// What a browse reports, and the queue that carries it from the browser's
// thread to the caller.
#pragma once

#include "platform/mdns/ip_address.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantorel::mdns {

using Clock = std::chrono::steady_clock;

// A service instance was seen (a PTR answer for the browsed type).
struct ServiceFound {
    std::string service_type;   // "_vantorel._tcp.local."
    std::string instance_name;  // "Studio phone._vantorel._tcp.local."
};

// A service instance with its port and at least one address. Sent again when
// its port, host or addresses change.
struct ResolvedService {
    std::string service_type;
    std::string instance_name;  // the full name, labels joined with "." as received
    std::string host_name;      // the SRV target ("phone.local.")
    uint16_t port = 0;
    std::vector<IpAddress> addresses;  // A records first, then AAAA; no repeats
    std::vector<std::string> txt;      // the TXT strings, when known

    friend bool operator==(const ResolvedService&, const ResolvedService&) = default;
};

using Event = std::variant<ServiceFound, ResolvedService>;

// A bounded queue of events: when the reader falls far behind, newer events
// are dropped rather than memory growing without end.
class EventQueue {
public:
    static constexpr size_t kCapacity = 1024;

    // The next event, waiting at most until `deadline`. Nothing on time-out,
    // and nothing once the queue is closed and empty.
    std::optional<Event> next(Clock::time_point deadline);
    bool closed() const;

    // The browser's side.
    void push(Event event);
    void close();

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
    bool closed_ = false;
};

}  // namespace vantorel::mdns
