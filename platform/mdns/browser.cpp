/*
 * Runs multicast DNS browsing on one background thread that owns the sockets, the resolver and the
 * list of event queues. Callers reach it through Shared: browse() adds a request under the mutex
 * and then signals the eventfd, which ends the thread's poll. Each turn of the loop takes in
 * requests, expires old data, sends due queries, sleeps, and then reads datagrams, which must pass
 * the port check, the source check and the parser before the resolver sees them. The loop ends on
 * the stopping flag or a failed poll, and the queues are closed on the way out.
 */
#include "platform/mdns/browser.hpp"

#include "core/log.hpp"
#include "core/thread.hpp"
#include "core/unique_fd.hpp"
#include "platform/mdns/multicast.hpp"
#include "platform/mdns/resolver.hpp"
#include "platform/mdns/source_check.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace vantorel::mdns {
namespace {

// Multicast DNS messages may be up to 9000 bytes.
constexpr size_t kMaxPacket = 9000;
// Datagrams read per socket before the thread looks at its timers again.
constexpr int kReadBurst = 64;
// Caps the wait so the millisecond count fits poll's int. Waking early is harmless: the loop finds
// nothing due and works out the wait again.
constexpr int kLongestWaitMs = 60 * 60 * 1000;
// Packets dropped by the source address check make at most one debug line
// this often.
constexpr Clock::duration kDropLogInterval = std::chrono::seconds(10);

const log::ModuleLogger logger{"vantorel_platform::mdns"};

// Wakes the thread out of poll. The kernel adds signals up in one counter, so several signals
// before a drain() make one wake, and a drain() with none pending returns at once because the
// descriptor does not block.
class EventFd {
public:
    EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    int fd() const noexcept { return fd_.get(); }
    void signal() noexcept {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
    }
    void drain() noexcept {
        uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(fd_.get(), &count, sizeof count);
    }

private:
    UniqueFd fd_;
};

// Gives poll its timeout: -1 waits without limit and 0 returns at once. With 2.3 ms left the
// result is 3.
int wait_ms(Clock::time_point until, Clock::time_point now) {
    if (until == Clock::time_point::max()) return -1;
    if (until <= now) return 0;
    // Round up, so the thread wakes when the time has come rather than just before.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<long long>(ms, kLongestWaitMs));
}

}  // namespace

struct Browser::Shared {
    std::mutex mutex;
    // Guarded by the mutex, like requests. It never goes back to false, and once it is set
    // browse() adds nothing more.
    bool stopping = false;
    std::vector<std::pair<dns::Name, std::shared_ptr<EventQueue>>> requests;
    EventFd wake;
};

namespace {

void deliver(Resolver& resolver, const std::vector<std::shared_ptr<EventQueue>>& queues) {
    // The browse number indexes queues, so run() must add one queue for each add_browse() call, in
    // the same order.
    for (auto& [browse, event] : resolver.take_events()) queues[browse]->push(std::move(event));
}

// Says at debug level that packets failed the source address check: the
// first at once, then at most one line every kDropLogInterval with how many
// since the last line, so a flood cannot fill the log.
class DropLog {
public:
    void dropped(const Arrival& arrival, Clock::time_point now) {
        ++unlogged_;
        // Inside the interval a drop is only counted. Drops at 0, 3, 8 and 12 seconds give a line
        // at 0 with count 1 and one at 12 with count 3.
        if (now < next_) return;
        logger()->debug(
            "mDNS: {} packet(s) not from the local link dropped, the last from {} on interface {} with TTL {}",
            unlogged_, arrival.from.to_string(), arrival.interface, arrival.ttl);
        unlogged_ = 0;
        next_ = now + kDropLogInterval;
    }

private:
    size_t unlogged_ = 0;
    Clock::time_point next_{};
};

// Kept across calls of take_in(), so the buffer is allocated once and the source check and drop
// count carry over. Only the browser's thread uses it, so it needs no lock.
struct Receiving {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxPacket);
    SourceCheck source_check;
    DropLog drops;
};

void take_in(Resolver& resolver, MulticastSocket& socket, Receiving& receiving) {
    auto& buffer = receiving.buffer;
    // Dropped datagrams count towards the burst too, so a flood cannot hold up the queries.
    // Whatever is left in the socket makes the next poll return at once.
    for (int i = 0; i < kReadBurst; ++i) {
        Arrival arrival;
        const size_t n = socket.receive(buffer, arrival);
        if (n == 0) return;
        const auto& from = arrival.from;
        // Responses come from the mDNS port; anything else is not for a browser.
        if (from.port() != kMdnsPort) continue;
        // And only from the local link (RFC 6762 section 11): on the subnet of
        // the interface they arrived on, or with TTL 255.
        const auto arrived = Clock::now();
        if (!receiving.source_check.accepts(arrival.source, arrival.interface, arrival.ttl, arrived)) {
            receiving.drops.dropped(arrival, arrived);
            continue;
        }
        auto message = dns::parse({buffer.data(), n});
        if (!message) {
            logger()->debug("mDNS: packet from {} refused: {}", from.to_string(), message.error().message());
            continue;
        }
        // Queries from other hosts also come from the mDNS port, so they get this far and are
        // dropped here.
        if (!message->is_response() || message->opcode() != 0 || message->rcode() != 0) continue;
        resolver.on_response(*message, Clock::now());
    }
}

void run(std::shared_ptr<Browser::Shared> shared, std::vector<MulticastSocket> sockets) {
    Resolver resolver;
    std::vector<std::shared_ptr<EventQueue>> queues;
    Receiving receiving;
    std::vector<pollfd> fds;
    fds.push_back(pollfd{shared->wake.fd(), POLLIN, 0});
    // The wake descriptor is entry 0 and sockets[i] is entry i + 1; the read loop below relies on
    // this order.
    for (const auto& s : sockets) fds.push_back(pollfd{s.fd(), POLLIN, 0});

    for (;;) {
        auto now = Clock::now();
        {
            std::lock_guard lock(shared->mutex);
            // Leaving the loop also releases this lock, which the closing steps after the loop
            // take again.
            if (shared->stopping) break;
            for (auto& [type, queue] : shared->requests) {
                resolver.add_browse(type, now);
                queues.push_back(std::move(queue));
            }
            shared->requests.clear();
        }
        resolver.expire(now);
        for (const auto& query : resolver.due_queries(now))
            for (auto& s : sockets) s.send(query);
        deliver(resolver, queues);

        // A poll interrupted by a signal may leave the entries untouched, and old POLLIN bits
        // would then be taken for new ones.
        for (auto& p : fds) p.revents = 0;
        const int ready = ::poll(fds.data(), fds.size(), wait_ms(resolver.next_wakeup(), Clock::now()));
        if (ready < 0 && errno != EINTR) {
            const auto why = Error::from_last_errno();
            logger()->warn("mDNS browser stopped: {}", why.message());
            break;
        }
        // Draining comes before the next look at requests. As browse() adds its request before it
        // signals, a signal that comes after the drain ends the next poll, and no request is left
        // waiting.
        if (fds[0].revents & POLLIN) shared->wake.drain();
        for (size_t i = 0; i < sockets.size(); ++i)
            if (fds[i + 1].revents & POLLIN) take_in(resolver, sockets[i], receiving);
        deliver(resolver, queues);
    }

    std::lock_guard lock(shared->mutex);
    // Needed when poll failed and nobody called shutdown(). Setting it under the same lock that
    // empties requests means a concurrent browse() either has its queue closed here or is refused.
    shared->stopping = true;
    for (auto& q : queues) q->close();
    for (auto& [type, q] : shared->requests) q->close();
    shared->requests.clear();
}

}  // namespace

Browser::Browser(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

Result<Browser> Browser::start() {
    const auto interfaces = multicast_interfaces();
    if (interfaces.empty()) return Error("cannot start the mDNS browser: no network interface can multicast");

    std::vector<MulticastSocket> sockets;
    std::string failures;
    // One working address family is enough. The collected messages become the error only when
    // neither opens.
    for (int family : {AF_INET, AF_INET6}) {
        auto socket = MulticastSocket::open(family, interfaces);
        if (socket) {
            sockets.push_back(std::move(*socket));
            continue;
        }
        logger()->debug("mDNS: {}", socket.error().message());
        if (!failures.empty()) failures += "; ";
        failures += socket.error().message();
    }
    if (sockets.empty()) return Error(failures).context("cannot start the mDNS browser");

    auto shared = std::make_shared<Shared>();
    if (shared->wake.fd() < 0) return Error::from_last_errno().context("cannot start the mDNS browser");
    auto thread = threads::try_start(run, shared, std::move(sockets));
    if (!thread) return std::move(thread).error().context("cannot start the mDNS browser");
    return Browser(std::move(shared), std::move(*thread));
}

Result<std::shared_ptr<EventQueue>> Browser::browse(std::string_view service_type) {
    auto type = dns::Name::from_text(service_type);
    if (!type || type->labels.empty()) return Error("not a service type: " + std::string(service_type));
    auto queue = std::make_shared<EventQueue>();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) return Error("the mDNS browser has shut down");
        shared_->requests.emplace_back(std::move(*type), queue);
    }
    // Signalled after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    shared_->wake.signal();
    return queue;
}

void Browser::shutdown() noexcept {
    // A moved-from Browser has no shared state, and there is nothing to stop.
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wake.signal();
}

Browser::~Browser() {
    shutdown();
    if (thread_.joinable()) thread_.join();
}

Browser& Browser::operator=(Browser&& other) noexcept {
    if (this != &other) {
        // The old thread must be joined first: assigning to a std::thread that is still joinable
        // ends the process.
        shutdown();
        if (thread_.joinable()) thread_.join();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

}  // namespace vantorel::mdns
