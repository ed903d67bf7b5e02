// The console receiver `vantorel`.
#include "apps/console/program.hpp"

#include <cstdio>
#include <string>
#include <vector>

// The value vantorel::main gives is the exit code; an error becomes a report on standard error and
// code 1.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    auto result = vantorel::main(args);
    if (result) return *result;
    std::fputs(vantorel::fatal_report(result.error()).c_str(), stderr);
    return 1;
}
