// A private X server for a test: Xvfb on the first free display number,
// 1280x1024 at 24 bits, no TCP. Gone when this goes.
#pragma once

#include "tests/support/daemon.hpp"

#include <memory>
#include <string>

namespace vantorel::testing {

class Xvfb {
public:
    // Throws std::runtime_error when Xvfb cannot start.
    Xvfb();

    // ":N", the value for DISPLAY.
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<Daemon> server_;
    std::string display_;
};

}  // namespace vantorel::testing
