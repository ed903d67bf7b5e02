#include "tests/support/xvfb.hpp"

namespace vantorel::testing {

// With -displayfd the server picks a free display number itself and writes
// it once it accepts connections, so parallel tests never race for one.
Xvfb::Xvfb()
    : server_(std::make_unique<Daemon>(
          std::vector<std::string>{"/usr/bin/Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-displayfd",
                                   "3"},
          3, std::chrono::seconds(20))),
      display_(":" + server_->ready_line()) {}

}  // namespace vantorel::testing
