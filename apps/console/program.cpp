/*
 * Runs the console receiver from start to finish. It parses the arguments, deals with the runs
 * that end early, then builds the video output, starts the console thread and stays in the connect
 * loop. The console thread and the loop share one CurrentSession slot, through which typed
 * commands reach the session in progress. Failures come back as an Error, which fatal_report turns
 * into text for the user.
 */
#include "apps/console/program.hpp"

#include "apps/console/args.hpp"
#include "apps/console/connect_loop.hpp"
#include "apps/console/console.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "platform/signals/stop_signals.hpp"
#include "receiver/camera_output/wincam.hpp"
#include "receiver/media/effects.hpp"
#include "receiver/media/gst.hpp"
#include "receiver/media/gst_environment.hpp"
#include "receiver/media/idle.hpp"
#include "receiver/media/output.hpp"
#include "receiver/phone/discovery.hpp"
#include "receiver/phone/session.hpp"
#include "receiver/session_loop/loop.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <iostream>
#include <thread>

namespace vantorel {
namespace {

const log::ModuleLogger logger{"vantorel"};

}  // namespace

void warn_no_microphone(const Error& error) { logger()->warn("no virtual microphone: {}", error.message()); }

// The first message in the chain is the headline and the rest are its causes. The chain must not
// be empty, since front is read without a test.
std::string fatal_report(const Error& error) {
    const auto& chain = error.chain();
    std::string out = "Error: " + chain.front() + "\n";
    // A single cause is printed without a number. With more, numbering starts at 0 below the
    // headline: a chain of a, b, c lists "0: b" and "1: c", the numbers right-aligned to five
    // columns.
    if (chain.size() == 2) {
        out += "\nCaused by:\n    " + chain[1] + "\n";
    } else if (chain.size() > 2) {
        out += "\nCaused by:\n";
        for (size_t i = 1; i < chain.size(); ++i) out += fmt::format("{:>5}: {}\n", i - 1, chain[i]);
    }
    return out;
}

Result<int> main(const std::vector<std::string>& argv) {
    log::init();
    const ParsedArgs parsed = parse_args(argv);
    // Help, version and command-line errors have already printed their text, so only the exit code
    // is passed on.
    if (!parsed.args) return parsed.exit_code;
    const Args& args = *parsed.args;

    // Handled before the media setup below, so removing the camera does not depend on gst::init
    // succeeding.
    if (args.remove_camera) {
        if (auto st = wincam::remove_camera(); !st) return std::move(st).error();
        return 0;
    }

    gst::use_bundled_plugins();
    if (auto st = gst::init(); !st) return std::move(st).error();

    if (args.list) {
        auto phones = discovery::scan(std::chrono::seconds(3));
        if (!phones) return std::move(phones).error();
        // Finding no phone is not a failure: the hint is printed, the loop below has nothing to
        // do, and the exit code is still 0.
        if (phones->empty()) {
            std::cout << "No phones found. Is the Vantorel app open and on the same Wi-Fi?\n";
        }
        for (const auto& phone : *phones) {
            std::cout << text::escape_control(phone.name) << "  " << phone.addr.to_string() << "\n";
        }
        std::cout.flush();
        return 0;
    }

    OutputKind kind;
    switch (args.output) {
        case OutputArg::V4l2: {
            struct stat st {};
            // Tested before the output is built, so a missing device gives this hint on what to
            // load.
            if (::stat(args.device.c_str(), &st) != 0) {
                return Error(args.device +
                             " does not exist. Load v4l2loopback first:\n"
                             "  sudo ~/.local/share/vantorel/setup-v4l2loopback.sh");
            }
            kind = OutputKind::v4l2(args.device);
            break;
        }
        case OutputArg::Window: kind = OutputKind(OutputKind::Window); break;
        case OutputArg::Null: kind = OutputKind(OutputKind::None); break;
    }

    // From here on a stop signal ends the program as `quit` does.
    auto stop_signals = signals::StopSignals::start([](int signal) {
        logger()->info("{} received; ending", signals::name(signal));
        console::quit();
    });
    // Not fatal: the program still works, but a signal would then end it without the flushing that
    // quit does.
    if (!stop_signals) logger()->warn("a stop signal will end the program at once: {}", stop_signals.error().message());

    auto effects = std::make_shared<EffectsSlot>();
    Effects look;
    look.look = args.look;
    // The chosen look is stored before the output is built with this slot, so it is already there
    // when the output first reads it.
    effects::store(*effects, look);

    auto output = video::build_output(args.width, args.height, args.fps, kind, effects, nullptr);
    if (!output) return std::move(output).error();
    video::start_output_keeper(*output);
    if (kind.variant == OutputKind::V4l2) {
        logger()->info("virtual camera ready on {} ({}x{})", text::escape_control(args.device), args.width, args.height);
    } else {
        logger()->info("output ready ({}x{})", args.width, args.height);
    }

    // Shared ownership matters because the detached console thread holds its own pointer and is
    // not tied to this function's lifetime.
    auto slot = std::make_shared<CurrentSession>();
    // Detached and not joined, since the thread may sit in a read of standard input that never
    // returns.
    threads::start_detached(console::run, slot);
    logger()->info("type `help` for commands");
    if (!args.no_mic) warn_no_microphone(Error("the phone's microphone is not available on this system yet"));

    SessionContext context;
    context.hw_decode = args.hw_decode;
    context.mic_auto = !args.no_mic;
    // connect_loop gives back an Error, which becomes a failed Result here, so the process ends
    // with the fatal report and code 1.
    return connect_loop(args, *output, slot, context);
}

}  // namespace vantorel
