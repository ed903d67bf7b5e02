/*
 * Keeps the receiver attached to a phone by repeating the same round: find an address, connect,
 * run the session to its end, pause. The address comes from --host or from a network scan filtered
 * by pick. A failed connection and an ended session are both logged and lead to another round,
 * while errors in finding the address go back to the caller.
 */
#include "apps/console/connect_loop.hpp"

#include "apps/console/parsers.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "receiver/engine/session_runner.hpp"
#include "receiver/phone/discovery.hpp"
#include "receiver/phone/session.hpp"
#include "receiver/session_loop/loop.hpp"

#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetryWait = 2s;
constexpr auto kScanWindow = 3s;

const log::ModuleLogger logger{"vantorel"};

// The first phone whose name, lower-cased, contains the wanted text.
std::optional<PhoneEntry> pick(const std::vector<PhoneEntry>& phones, const std::optional<std::string>& wanted) {
    // Without --phone the needle is empty, and find matches an empty needle at position 0, so the
    // first phone in the list is taken.
    const std::string needle = wanted ? console_text::to_lower(*wanted) : std::string();
    for (const auto& phone : phones) {
        if (console_text::to_lower(phone.name).find(needle) != std::string::npos) return phone;
    }
    return std::nullopt;
}

}  // namespace

Error connect_loop(const Args& args, const std::shared_ptr<VideoOutput>& output,
                   const std::shared_ptr<CurrentSession>& slot, const SessionContext& context) {
    // Keeps the search message to one line while scan after scan finds nothing. It is reset after
    // a connection attempt, so the next search is announced again.
    bool announced = false;
    for (;;) {
        net::SocketAddress target;
        if (args.host) {
            auto address = discovery::parse_address(*args.host);
            if (!address) return std::move(address).error();
            target = *address;
        } else {
            if (!announced) {
                logger()->info("searching for phones on the network...");
                announced = true;
            }
            auto phones = discovery::scan(kScanWindow);
            if (!phones) return std::move(phones).error();
            const auto phone = pick(*phones, args.phone);
            // Goes straight into the next scan without the retry wait, which is meant for the time
            // after a connection attempt.
            if (!phone) continue;
            logger()->info("found {} at {}", text::escape_control(phone->name), phone->addr.to_string());
            target = phone->addr;
        }

        auto connection = session::connect(target);
        if (connection) {
            // The loop stays in this call while the session runs. The returned Error says why it
            // ended and is only logged, because losing a phone must not end the program.
            const Error ended = engine::run_session(std::move(*connection), *slot, output, context);
            logger()->warn("{}", ended.message());
        } else {
            logger()->warn("{}", connection.error().message());
        }
        announced = false;
        std::this_thread::sleep_for(kRetryWait);
    }
}

}  // namespace vantorel
