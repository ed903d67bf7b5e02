// The console program's command line.
#pragma once

#include "receiver/media/effects.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vantorel {

enum class OutputArg { V4l2, Window, Null };

struct Args {
    bool list = false;
    std::optional<std::string> host;
    std::optional<std::string> phone;
    OutputArg output = OutputArg::V4l2;
    std::string device = "/dev/video10";
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t fps = 30;
    bool hw_decode = false;
    Look look = Look::none;
    bool no_mic = false;
    bool remove_camera = false;

    // The command-line definition, filling `into` when parsed.
    static void command(CLI::App& app, Args& into);
};

// What parsing the command line ends in: the arguments, or the exit code
// of a run that ends right there (help or version: 0, after printing to
// standard output; a command line that does not parse: 2, after printing
// the parser's error to standard error).
struct ParsedArgs {
    std::optional<Args> args;
    int exit_code = 0;
};
ParsedArgs parse_args(const std::vector<std::string>& argv);

}  // namespace vantorel
