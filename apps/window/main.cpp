// Windowed program entry point.
#include "core/log.hpp"

#include <cstdio>

int main() {
    vantorel::log::init();
    std::fprintf(stderr, "vantorel_app: the windowed program is not built yet\n");
    return 1;
}
