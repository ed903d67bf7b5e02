// Console program entry point.
#include "core/log.hpp"

#include <cstdio>

int main() {
    vantorel::log::init();
    std::fprintf(stderr, "vantorel: the console receiver is not built yet\n");
    return 1;
}
