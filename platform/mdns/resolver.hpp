// The browsing logic of the multicast DNS browser, without sockets or
// threads: which questions to send when, which records of the responses to
// keep, and when a service instance has resolved. Time comes in from the
// caller, so the schedule can be tested without waiting.
//
// A browse asks for the type's PTR records at once, then after 1 s, 2 s, 4 s
// and so on (a responder multicasts a record at most once a second, and
// repeated queries carry the answers already known so responders can stay
// quiet). Each instance found is followed to its SRV and TXT records and the
// SRV target to its A and AAAA records; whatever did not come in the
// additional section is asked for, again with back-off.
#pragma once

#include "platform/mdns/dns_message.hpp"
#include "platform/mdns/events.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vantorel::mdns {

class Resolver {
public:
    // What one name and type may hold: a flood of records stops here.
    static constexpr size_t kMaxInstances = 1024;  // PTR records of one service type
    static constexpr size_t kMaxRecordsPerName = 32;

    // Starts browsing a service type; its events carry the returned id.
    size_t add_browse(const dns::Name& service_type, Clock::time_point now);

    // Takes in one response received at `now`. Records of names the browses
    // do not lead to are ignored.
    void on_response(const dns::Message& response, Clock::time_point now);
    // Forgets records whose time to live has run out.
    void expire(Clock::time_point now);

    // The queries due at `now`, each one message of at most `max_size` bytes.
    std::vector<std::vector<uint8_t>> due_queries(Clock::time_point now, size_t max_size = 1400);
    // When due_queries or expire next has work; time_point::max() if never.
    Clock::time_point next_wakeup() const;

    // The events since the last call, each with the id of its browse.
    std::vector<std::pair<size_t, Event>> take_events();

private:
    // When to ask next, and how long to wait after that.
    struct Retry {
        Clock::time_point at;
        Clock::duration interval;
    };
    struct Browse {
        dns::Name type;
        Retry ptr_query;
    };
    struct Instance {
        size_t browse = 0;
        dns::Name name;
        std::optional<Retry> srv_query;   // while the SRV record is missing
        std::optional<Retry> addr_query;  // while the SRV target has no address
        std::optional<ResolvedService> reported;
    };
    struct Entry {
        dns::Record record;
        Clock::time_point received;
        Clock::time_point expires;
    };
    using Key = std::pair<std::string, uint16_t>;  // name key, record type

    const std::vector<Entry>* lookup(const dns::Name& name, uint16_t type) const;
    void store(const dns::Record& record, Clock::time_point now, std::vector<Key>& flushed);
    bool leads_to(const dns::Record& record) const;
    void update(Clock::time_point now);
    std::optional<ResolvedService> resolve(Instance& instance, Clock::time_point now);

    std::vector<Browse> browses_;
    std::map<std::string, Instance> instances_;  // by browse id and name key
    std::map<Key, std::vector<Entry>> cache_;
    std::vector<std::pair<size_t, Event>> events_;
};

}  // namespace vantorel::mdns
