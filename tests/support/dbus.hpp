// A private session bus for a test: dbus-daemon with a configuration of its
// own, listening on a socket in a temporary folder, so nothing a test does
// reaches the machine's session. Gone (with its folder) when this goes.
#pragma once

#include "tests/support/daemon.hpp"
#include "tests/support/temp_dir.hpp"

#include <memory>
#include <string>

namespace vantorel::testing {

class PrivateBus {
public:
    // Throws std::runtime_error when the bus cannot start.
    PrivateBus();

    // The value for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    std::unique_ptr<Daemon> daemon_;
    std::string address_;
};

}  // namespace vantorel::testing
