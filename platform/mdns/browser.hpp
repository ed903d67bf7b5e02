// An in-process multicast DNS / DNS-SD service browser: its own thread and
// multicast sockets, no daemon needed. Each browse reports the instances of
// one service type through its own event queue.
//
//     auto browser = mdns::Browser::start();
//     auto events = browser->browse("_vantorel._tcp.local.");
//     while (auto event = (*events)->next(deadline)) ...
//     browser->shutdown();
#pragma once

#include "core/result.hpp"
#include "platform/mdns/events.hpp"

#include <memory>
#include <string_view>
#include <thread>

namespace vantorel::mdns {

class Browser {
public:
    // Opens the sockets and starts the browser's thread. Fails only when no
    // socket at all could be opened; an interface or address family that
    // fails is left out.
    static Result<Browser> start();

    // Starts browsing a service type ("_http._tcp.local."). The queue closes
    // when the browser ends.
    Result<std::shared_ptr<EventQueue>> browse(std::string_view service_type);

    // Asks the browser's thread to end and returns at once. Queues close when
    // it has.
    void shutdown() noexcept;

    // Shuts down and then waits for the thread, which by then only has its
    // sockets to close.
    ~Browser();
    Browser(Browser&&) noexcept = default;
    Browser& operator=(Browser&& other) noexcept;
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    struct Shared;

private:
    Browser(std::shared_ptr<Shared> shared, std::thread thread);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace vantorel::mdns
