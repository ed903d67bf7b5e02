// The discovery thread: keeps the engine's phone list fresh, more often while
// no phone is connected.
#include "receiver/engine/engine.hpp"
#include "receiver/engine/threads.hpp"

#include "core/log.hpp"

namespace vantorel::engine {

void discovery_loop(std::shared_ptr<SharedEngineState> state, std::shared_ptr<CurrentSession> session,
                    std::shared_ptr<Threads> threads) {
    static const auto logger = log::get("vantorel_receiver::engine");
    while (!threads->stopping()) {
        auto phones = discovery::scan(kScanWindow);
        if (phones) {
            // The whole list, also an empty one: a phone that went away goes.
            state->with([&](EngineState& s) { s.phones = std::move(*phones); });
        } else {
            // The old list stays until a scan works again.
            logger->warn("phone discovery failed: {}", phones.error().message());
        }
        const bool in_session = session->get() != nullptr;
        threads->sleep(in_session ? kScanPauseInSession : kScanPauseIdle);
    }
}

}  // namespace vantorel::engine
