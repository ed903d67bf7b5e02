/*
 * Reports the reason, then ends the process through _Exit, which runs no destructors or exit
 * handlers.
 */
#include "core/thread.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantorel::threads {

void start_failed(const Error& why) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", why.message().c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace vantorel::threads
