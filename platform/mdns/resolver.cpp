/*
 * Follows service types from PTR to SRV and TXT to address records, and turns what is cached into
 * events and queries. Responses pass through leads_to(), which picks the records worth keeping,
 * and store(), which puts them in cache_. After the cache changes, update() rebuilds instances_
 * from the cached PTRs, queues events and starts or stops the retries for missing records.
 * due_queries() sends what those retries ask for, and next_wakeup() tells the caller when to come
 * back. The methods share this state without locking, so calls must not overlap.
 */
#include "platform/mdns/resolver.hpp"

#include <algorithm>

namespace vantorel::mdns {
namespace {

using namespace std::chrono_literals;

constexpr Clock::duration kFirstRetry = 1s;
constexpr Clock::duration kLongestRetry = 60min;
// A record with time to live 0 says goodbye; it goes one second later.
constexpr Clock::duration kGoodbyeDelay = 1s;
// Older records of a name and type that a cache-flush record replaces.
constexpr Clock::duration kFlushAge = 1s;

// The browse id keeps one name found by two browses apart as two instances. The id is digits only,
// so the first slash always ends it.
std::string instance_key(size_t browse, const dns::Name& name) { return std::to_string(browse) + '/' + name.key(); }

bool is_followed_type(uint16_t type) {
    return type == dns::kTypePtr || type == dns::kTypeSrv || type == dns::kTypeTxt || type == dns::kTypeA ||
           type == dns::kTypeAaaa;
}

}  // namespace

// The id is the index into browses_, from which nothing is removed, so it stays valid. The query
// is due at `now`, so the next due_queries() asks at once.
size_t Resolver::add_browse(const dns::Name& service_type, Clock::time_point now) {
    browses_.push_back(Browse{service_type, Retry{now, kFirstRetry}});
    return browses_.size() - 1;
}

// Gives null instead of an empty list, so callers may use front() on the result. The pointer goes
// into cache_ and holds only until the cache next changes.
const std::vector<Resolver::Entry>* Resolver::lookup(const dns::Name& name, uint16_t type) const {
    auto it = cache_.find(Key{name.key(), type});
    return it == cache_.end() || it->second.empty() ? nullptr : &it->second;
}

// Decides by what is known at this moment, so the order in which records are offered matters; see
// on_response().
bool Resolver::leads_to(const dns::Record& record) const {
    // Data held as dns::Other is refused here because later code picks the variant's alternative
    // by record type, and std::get throws on a mismatch.
    if (std::holds_alternative<dns::Other>(record.data) || !is_followed_type(record.type)) return false;
    switch (record.type) {
        case dns::kTypePtr:
            return std::any_of(browses_.begin(), browses_.end(),
                               [&](const Browse& b) { return b.type.same_as(record.name); });
        case dns::kTypeSrv:
        case dns::kTypeTxt:
            for (size_t b = 0; b < browses_.size(); ++b)
                if (instances_.count(instance_key(b, record.name)) != 0) return true;
            return false;
        default:  // A, AAAA: the target of a known instance's SRV record
            for (const auto& [key, instance] : instances_) {
                const auto* srvs = lookup(instance.name, dns::kTypeSrv);
                if (!srvs) continue;
                for (const auto& e : *srvs)
                    if (std::get<dns::Srv>(e.record.data).target.same_as(record.name)) return true;
            }
            return false;
    }
}

// Adds or refreshes one record. One with the same data is replaced in place, which restarts its
// lifetime even when the list is full; a new one is dropped once the limit is reached. A goodbye
// shortens the life of a record already held and is not stored when there is none.
void Resolver::store(const dns::Record& record, Clock::time_point now, std::vector<Key>& flushed) {
    const Key key{record.name.key(), record.type};
    auto& list = cache_[key];
    // One pass per response and key is enough: what this response stored has received == now and
    // is too young to be erased.
    if (record.cache_flush && std::find(flushed.begin(), flushed.end(), key) == flushed.end()) {
        // The sender owns this name and type: what it sent before the last
        // second is no longer true.
        std::erase_if(list, [&](const Entry& e) { return e.received + kFlushAge <= now; });
        flushed.push_back(key);
    }
    const auto expires = record.ttl == 0 ? now + kGoodbyeDelay : now + std::chrono::seconds(record.ttl);
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const Entry& e) { return dns::same_data(e.record.data, record.data); });
    if (same != list.end()) {
        same->record = record;
        same->received = now;
        same->expires = expires;
    } else if (record.ttl != 0 && list.size() < (record.type == dns::kTypePtr ? kMaxInstances : kMaxRecordsPerName)) {
        list.push_back(Entry{record, now, expires});
    }
    // cache_[key] above creates the list even when nothing is stored in it.
    if (list.empty()) cache_.erase(key);
}

void Resolver::on_response(const dns::Message& response, Clock::time_point now) {
    // Records may come in any order and any section: take the PTRs first so
    // that the SRV and TXT records of new instances are kept, then those, so
    // that the addresses of their targets are kept.
    std::vector<Key> flushed;
    const auto take = [&](auto wanted) {
        for (const auto& r : response.records)
            if (wanted(r.type) && leads_to(r)) store(r, now, flushed);
    };
    take([](uint16_t t) { return t == dns::kTypePtr; });
    // Turns the new PTRs into instances, against which leads_to() checks SRV and TXT names. This
    // also schedules an SRV query for a new instance, but the update() at the end cancels it when
    // the SRV record came in the same response.
    update(now);
    take([](uint16_t t) { return t == dns::kTypeSrv || t == dns::kTypeTxt; });
    // No update() is needed before this pass, since leads_to() reads the SRV targets straight from
    // the cache.
    take([](uint16_t t) { return t == dns::kTypeA || t == dns::kTypeAaaa; });
    update(now);
}

// An entry goes at the very moment it expires, the time next_wakeup() names, so a caller waking
// exactly then makes progress.
void Resolver::expire(Clock::time_point now) {
    bool removed = false;
    for (auto it = cache_.begin(); it != cache_.end();) {
        removed |= std::erase_if(it->second, [&](const Entry& e) { return e.expires <= now; }) != 0;
        it = it->second.empty() ? cache_.erase(it) : std::next(it);
    }
    if (removed) update(now);
}

// Rebuilds the instances and then resolves each. One that is still backed by a PTR is moved over
// with its retries and last report; one without is dropped, so if it comes back later it is
// announced as found again.
void Resolver::update(Clock::time_point now) {
    // Instances come from the cached PTR records of each browse and go with them.
    std::map<std::string, Instance> current;
    for (size_t b = 0; b < browses_.size(); ++b) {
        const auto* ptrs = lookup(browses_[b].type, dns::kTypePtr);
        if (!ptrs) continue;
        for (const auto& e : *ptrs) {
            const auto& name = std::get<dns::Ptr>(e.record.data).target;
            auto key = instance_key(b, name);
            // Two cached PTRs can name the same instance key, which must not be announced twice.
            if (current.count(key) != 0) continue;
            auto old = instances_.find(key);
            if (old != instances_.end()) {
                current.emplace(key, std::move(old->second));
                continue;
            }
            current.emplace(key, Instance{b, name, std::nullopt, std::nullopt, std::nullopt});
            events_.emplace_back(b, ServiceFound{browses_[b].type.text(), name.text()});
        }
    }
    instances_ = std::move(current);
    for (auto& [key, instance] : instances_) {
        auto resolved = resolve(instance, now);
        // Reports again only when something differs from the last report, such as a new port or
        // one more address. `reported` outlives a spell without SRV or addresses, so the same data
        // coming back raises no event.
        if (resolved && resolved != instance.reported) {
            instance.reported = resolved;
            events_.emplace_back(instance.browse, std::move(*resolved));
        }
    }
}

// Besides building the result, keeps the two retries in step with the cache: srv_query runs while
// there is no SRV record, addr_query while there is one but its target has no address. An existing
// retry is left alone so that its back-off goes on. A missing TXT record does not hold the result
// back.
std::optional<ResolvedService> Resolver::resolve(Instance& instance, Clock::time_point now) {
    const auto* srvs = lookup(instance.name, dns::kTypeSrv);
    if (!srvs) {
        if (!instance.srv_query) instance.srv_query = Retry{now, kFirstRetry};
        instance.addr_query.reset();
        return std::nullopt;
    }
    instance.srv_query.reset();
    // With several SRV records the first in the cache counts; due_queries() uses the same one for
    // its address questions.
    const auto& srv = std::get<dns::Srv>(srvs->front().record.data);

    ResolvedService out;
    for (uint16_t type : {dns::kTypeA, dns::kTypeAaaa}) {
        const auto* list = lookup(srv.target, type);
        if (!list) continue;
        for (const auto& e : *list) {
            const auto& ip = type == dns::kTypeA ? std::get<dns::A>(e.record.data).address
                                                 : std::get<dns::Aaaa>(e.record.data).address;
            if (std::find(out.addresses.begin(), out.addresses.end(), ip) == out.addresses.end())
                out.addresses.push_back(ip);
        }
    }
    if (out.addresses.empty()) {
        if (!instance.addr_query) instance.addr_query = Retry{now, kFirstRetry};
        return std::nullopt;
    }
    instance.addr_query.reset();
    out.service_type = browses_[instance.browse].type.text();
    out.instance_name = instance.name.text();
    out.host_name = srv.target.text();
    out.port = srv.port;
    if (const auto* txts = lookup(instance.name, dns::kTypeTxt))
        out.txt = std::get<dns::Txt>(txts->front().record.data).strings;
    return out;
}

// Works in two steps: collect what is due, then pack the questions into as few messages as the
// order allows. Asking moves the retry on, so a call made at once afterwards gives nothing for it.
std::vector<std::vector<uint8_t>> Resolver::due_queries(Clock::time_point now, size_t max_size) {
    struct Due {
        std::vector<dns::Question> questions;
        std::vector<dns::Record> known;
        // Points into browses_ or instances_, neither of which changes while this function runs.
        Retry* retry;
    };
    std::vector<Due> due;
    for (auto& b : browses_) {
        if (b.ptr_query.at > now) continue;
        Due d{{dns::Question{b.type, dns::kTypePtr}}, {}, &b.ptr_query};
        if (const auto* ptrs = lookup(b.type, dns::kTypePtr)) {
            for (const auto& e : *ptrs) {
                const auto left = std::chrono::duration_cast<std::chrono::seconds>(e.expires - now).count();
                // Lists a known answer only while more than half its lifetime is left. With a TTL
                // of 120, 61 seconds left are listed as TTL 61, while at 60 the record is omitted
                // so that responders send it afresh.
                if (left * 2 <= static_cast<long long>(e.record.ttl)) continue;
                auto known = e.record;
                known.ttl = static_cast<uint32_t>(left);
                known.cache_flush = false;
                d.known.push_back(std::move(known));
            }
        }
        due.push_back(std::move(d));
    }
    for (auto& [key, instance] : instances_) {
        if (instance.srv_query && instance.srv_query->at <= now)
            due.push_back(Due{{dns::Question{instance.name, dns::kTypeSrv}, dns::Question{instance.name, dns::kTypeTxt}},
                              {},
                              &*instance.srv_query});
        if (instance.addr_query && instance.addr_query->at <= now) {
            // The lookup cannot give null: addr_query is set only while an SRV record is cached,
            // and update() runs after each cache change to clear it otherwise.
            const auto& target = std::get<dns::Srv>(lookup(instance.name, dns::kTypeSrv)->front().record.data).target;
            due.push_back(Due{{dns::Question{target, dns::kTypeA}, dns::Question{target, dns::kTypeAaaa}},
                              {},
                              &*instance.addr_query});
        }
    }

    std::vector<std::vector<uint8_t>> out;
    std::vector<dns::Question> questions;
    std::vector<dns::Record> known;
    size_t size = dns::kHeaderSize;
    const auto flush = [&] {
        if (questions.empty()) return;
        out.push_back(dns::build_query(questions, known, max_size));
        questions.clear();
        known.clear();
        size = dns::kHeaderSize;
    };
    for (auto& d : due) {
        size_t need = 0;
        // A question is its name plus two bytes of type and two of class. Known answers are not
        // counted here; build_query() is given max_size along with them.
        for (const auto& q : d.questions) need += q.name.wire_length() + 4;
        if (size + need > max_size) flush();
        for (auto& q : d.questions) {
            // Instances on the same host share an SRV target, whose addresses need asking only
            // once per message.
            const bool asked = std::any_of(questions.begin(), questions.end(), [&](const dns::Question& o) {
                return o.type == q.type && o.name.same_as(q.name);
            });
            if (!asked) questions.push_back(std::move(q));
        }
        size += need;
        known.insert(known.end(), d.known.begin(), d.known.end());
        // The interval doubles after use: first asked at 0 s, a question is repeated at 1 s, 3 s
        // and 7 s. After a wait of 2048 s, doubling would give 4096 s, so it stays at 3600 s.
        d.retry->at = now + d.retry->interval;
        d.retry->interval = std::min(d.retry->interval * 2, kLongestRetry);
    }
    flush();
    return out;
}

// Covers the retries and the expiry of each cached record, so the caller has to run both expire()
// and due_queries() on waking.
Clock::time_point Resolver::next_wakeup() const {
    auto next = Clock::time_point::max();
    for (const auto& b : browses_) next = std::min(next, b.ptr_query.at);
    for (const auto& [key, instance] : instances_) {
        if (instance.srv_query) next = std::min(next, instance.srv_query->at);
        if (instance.addr_query) next = std::min(next, instance.addr_query->at);
    }
    for (const auto& [key, list] : cache_)
        for (const auto& e : list) next = std::min(next, e.expires);
    return next;
}

std::vector<std::pair<size_t, Event>> Resolver::take_events() { return std::exchange(events_, {}); }

}  // namespace vantorel::mdns
