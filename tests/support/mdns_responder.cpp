/*
 * Writes the phones into a JSON plan, passes it to the Python script as an argument and returns
 * the running child once the script prints "ready".
 */
#include "tests/support/mdns_responder.hpp"

#include <chrono>
#include <stdexcept>

namespace vantorel::testing {

std::unique_ptr<Child> advertise(const std::vector<AdvertisedPhone>& phones) {
    std::string plan = R"({"responders": [[)";
    for (size_t i = 0; i < phones.size(); ++i) {
        if (i > 0) plan += ",";
        // Names go in unescaped, so they must hold no quote or backslash.
        plan += R"({"name": ")" + phones[i].name + R"(", "port": )" + std::to_string(phones[i].port) +
                R"(, "addresses": ["127.0.0.1"]})";
    }
    plan += "]]}";
    auto responder = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", VANTOREL_SOURCE_DIR "/tests/support/mdns_responder.py", plan});
    if (!responder->wait_for_line("ready", std::chrono::seconds(60))) {
        throw std::runtime_error("the mDNS responder did not get ready");
    }
    return responder;
}

}  // namespace vantorel::testing
