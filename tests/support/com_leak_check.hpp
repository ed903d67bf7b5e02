// A fixture that proves a test freed every COM object it made: the count of
// live objects is back to where it started (callbacks still running on the
// work thread are waited for).
#pragma once

#include "platform/com/object.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantorel::testing {

class ComLeakCheck : public ::testing::Test {
protected:
    void SetUp() override { baseline_ = com::live_objects(); }
    void TearDown() override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (com::live_objects() != baseline_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(com::live_objects(), baseline_) << "COM objects left alive";
    }

private:
    std::size_t baseline_ = 0;
};

}  // namespace vantorel::testing
