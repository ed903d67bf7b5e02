// Runs a test again in a child process of the test program that has its own
// network namespace (only loopback, up, with multicast) and its own /dev/shm,
// so an engine can browse for phones by mDNS and write the shared frame
// section under its real name without reaching any other process.
#pragma once

#include <chrono>
#include <string>

namespace vantorel::testing {

struct IsolatedRun {
    enum class Outcome {
        ok,           // the test ran and passed
        unavailable,  // no namespace could be made here; `output` says why
        failed,       // it failed, crashed or ran out of time; `output` has its report
    };
    Outcome outcome = Outcome::failed;
    std::string output;
};

// True inside the child that rerun_isolated starts.
bool in_isolated_run();

// Runs the current test (and only it) in the isolated child and gives its
// outcome; a child still running after `limit` is killed.
IsolatedRun rerun_isolated(std::chrono::seconds limit);

}  // namespace vantorel::testing

// At the top of a test: outside the child, runs the test in it, reports its
// outcome and returns; inside, goes on with the test body.
#define VANTOREL_RUN_ISOLATED(limit)                                                              \
    do {                                                                                          \
        if (!::vantorel::testing::in_isolated_run()) {                                            \
            const auto isolated_run = ::vantorel::testing::rerun_isolated(limit);                 \
            if (isolated_run.outcome == ::vantorel::testing::IsolatedRun::Outcome::unavailable)   \
                GTEST_SKIP() << isolated_run.output;                                              \
            EXPECT_EQ(isolated_run.outcome, ::vantorel::testing::IsolatedRun::Outcome::ok)        \
                << isolated_run.output;                                                           \
            return;                                                                               \
        }                                                                                         \
    } while (0)
