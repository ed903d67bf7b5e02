// Phone discovery against an independent mDNS responder (python3-zeroconf),
// each case inside its own network namespace with only loopback.
#include "receiver/phone/discovery.hpp"
#include "tests/support/netns.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::NetnsRun;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Advertises the phones of `plan` (see tests/support/mdns_responder.py; empty: no
// responder), scans for `window` inside a private namespace, and gives the
// scan's result as lines "took <ms>", then "<name> <address>" per phone or
// "error: <message>".
NetnsRun scan_in_namespace(const std::string& plan, std::chrono::milliseconds window) {
    // The text the callback returns reaches the tests as `run.output`, so whatever they check has
    // to be written into that string.
    return testing::run_in_private_netns(
        [&] {
            // Stays empty for an empty plan, so both the start and the later finish are skipped.
            std::optional<testing::Child> responder;
            if (!plan.empty()) {
                responder.emplace(std::vector<std::string>{
                    "/usr/bin/python3", VANTOREL_SOURCE_DIR "/tests/support/mdns_responder.py", plan});
                // The scan must not start before the responder reports itself ready: otherwise
                // part of the window could pass with nothing advertised yet, and phones would be
                // missed.
                if (!responder->wait_for_line("ready", 60s))
                    throw std::runtime_error("the mDNS responder did not get ready");
            }
            // The clock starts after the responder's start-up, so the reported time covers the
            // scan alone.
            const auto started = std::chrono::steady_clock::now();
            const auto phones = discovery::scan(window);
            const auto took = std::chrono::steady_clock::now() - started;
            std::string out =
                "took " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + "\n";
            // A failed scan becomes an ordinary line after the time. It ends up in the report's
            // lines, so it can't pass for an empty list of phones.
            if (!phones) return out + "error: " + phones.error().message() + "\n";
            for (const auto& p : *phones) out += p.name + " " + p.addr.to_string() + "\n";
            // Finished only after the scan has returned, so the responder can answer during the
            // whole window.
            if (responder) responder->finish(10s);
            return out;
        },
        120s);
}

// A `took_ms` of -1 means that no time line was found, which also fails a check for a minimum
// time.
struct ScanReport {
    long long took_ms = -1;
    std::vector<std::string> lines;
};

ScanReport read_report(const std::string& output) {
    ScanReport report;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // `rfind` with position 0 only tests the start of the line. "took 2003" has its five
        // leading characters cut and gives 2003; other lines are kept in their order.
        if (line.rfind("took ", 0) == 0) report.took_ms = std::stoll(line.substr(5));
        else report.lines.push_back(line);
    }
    return report;
}

// A macro because GTEST_SKIP and ASSERT_EQ return from the function they stand in, which has to be
// the test itself. A machine that can't provide the namespace skips the test, with the reason as
// its text.
#define ASSERT_RAN_IN_NAMESPACE(run)                                                   \
    do {                                                                               \
        if ((run).outcome == NetnsRun::Outcome::unavailable) GTEST_SKIP() << (run).output; \
        ASSERT_EQ((run).outcome, NetnsRun::Outcome::ok) << (run).output;               \
    } while (0)

TEST(DiscoveryScan, FindsAdvertisedPhonesOncePerNameSortedByteWise) {
    // "Twin" comes from two responders with different ports; "Desk\032Cam"
    // and "Desk Cam" are two services with one display name.
    const std::string plan = R"({"responders": [
        [{"name": "Living Room", "port": 7310, "addresses": ["127.0.0.1", "::1"]},
         {"name": "desk", "port": 7311, "addresses": ["127.0.0.1"]},
         {"name": "Phone six", "port": 7312, "addresses": ["::1"]},
         {"name": "Desk\\032Cam", "port": 7313, "addresses": ["127.0.0.1"]},
         {"name": "Desk Cam", "port": 7314, "addresses": ["127.0.0.1"]},
         {"name": "Twin", "port": 7320, "addresses": ["127.0.0.1"]}],
        [{"name": "Twin", "port": 7321, "addresses": ["127.0.0.1"]}]]})";
    const auto run = scan_in_namespace(plan, 2s);
    ASSERT_RAN_IN_NAMESPACE(run);
    const auto report = read_report(run.output);
    // Seven advertised services give five lines. The order is by byte value, so "desk" (0x64)
    // comes after "Twin" (0x54). The patterns accept either port of a doubled name, as the test
    // doesn't fix which of the two is kept. "Living Room" has two addresses and shows the IPv4
    // one.
    EXPECT_THAT(report.lines, ElementsAre(MatchesRegex("Desk Cam 127\\.0\\.0\\.1:731[34]"),
                                          "Living Room 127.0.0.1:7310",
                                          "Phone six [::1]:7312",
                                          MatchesRegex("Twin 127\\.0\\.0\\.1:732[01]"),
                                          "desk 127.0.0.1:7311"))
        << run.output;
}

TEST(DiscoveryScan, NoPhoneGivesAnEmptyListAfterTheWholeWindow) {
    const auto run = scan_in_namespace("", 2s);
    ASSERT_RAN_IN_NAMESPACE(run);
    const auto report = read_report(run.output);
    EXPECT_THAT(report.lines, ::testing::IsEmpty()) << run.output;
    // An empty result must not come early: the scan has to use up its full 2000 ms.
    EXPECT_GE(report.took_ms, 2000) << run.output;
}

}  // namespace
}  // namespace vantorel
