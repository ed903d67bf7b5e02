// The windowed program `vantorel_app`.
#include "apps/window/app/start.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const int code = vantorel::main::main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    // Threads of GStreamer and of the engine may still run; static
    // destructors must not pull their objects away, so the process ends
    // here without them, once every log line and message is out.
    spdlog::shutdown();
    std::fflush(nullptr);
    ::_exit(code);
}
