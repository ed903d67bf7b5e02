// An independent mDNS responder (tests/support/mdns_responder.py) that
// advertises phones at 127.0.0.1. Only for the body of a child in its own
// network namespace.
#pragma once

#include "tests/support/netns.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::testing {

struct AdvertisedPhone {
    std::string name;
    uint16_t port;
};

// Starts the responder and waits until it advertises every phone; throws
// when it does not get ready within a minute.
std::unique_ptr<Child> advertise(const std::vector<AdvertisedPhone>& phones);

}  // namespace vantorel::testing
