#include "core/thread.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantorel::threads {

void start_failed(const std::exception& why) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", why.what());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace vantorel::threads
