/*
 * Writes a bus configuration into a folder and starts dbus-daemon on it. The address the daemon
 * prints serves both as its ready line and as the value tests connect with.
 */
#include "tests/support/dbus.hpp"

#include <fstream>
#include <stdexcept>

namespace vantorel::testing {
namespace {

// A session bus where anyone connected may own any name and talk to any
// other: the tests play the desktop's services themselves.
std::string config_text(const std::filesystem::path& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

std::unique_ptr<Daemon> start_bus(const std::filesystem::path& dir) {
    const auto config = dir / "bus.conf";
    std::ofstream(config) << config_text(dir / "bus");
    // The unnamed stream above closes at the end of its statement, so the text is written out
    // before the daemon reads it.
    if (!std::ifstream(config)) throw std::runtime_error("cannot write " + config.string());
    return std::make_unique<Daemon>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(),
                                                             "--nofork", "--print-address=1"},
                                    1, std::chrono::seconds(10));
}

}  // namespace

// Relies on the members' declaration order: folder, daemon, address. Destruction runs backwards,
// so the daemon ends before its folder goes.
PrivateBus::PrivateBus() : daemon_(start_bus(dir_.path())), address_(daemon_->ready_line()) {}

}  // namespace vantorel::testing
