/*
 * Defines the command line and turns an argument list into filled-in settings or an exit code.
 * Args::command registers the options with CLI11 and binds them to an Args object by reference, so
 * that object must stay alive while the app parses. Options with their own text format are
 * registered twice over: a check that rejects bad text with a readable message, and a callback
 * that parses the same text again and stores the value. parse_args drives this and maps CLI11's
 * exceptions to output and exit codes.
 */
#include "apps/console/args.hpp"

#include "apps/console/parsers.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace vantorel {
namespace {

// A value check that reports the option, the value as typed and the
// parser's message.
template <class Parse>
CLI::Validator checked_by(const char* option, Parse parse) {
    // CLI11 takes an empty string as acceptance and other text as the error. For `--fps abc` the
    // text is: invalid value 'abc' for '--fps <FPS>': invalid digit found in string. The option
    // pointer is captured as it is, so it must outlive the validator; the callers pass literals.
    return CLI::Validator(
        [option, parse](std::string& value) -> std::string {
            auto result = parse(value);
            if (result) return {};
            return "invalid value '" + value + "' for '" + option + "': " + result.error().message();
        },
        "", "");
}

}  // namespace

// default_str changes only what the help shows. When an option is not typed its callback does not
// run and the initialiser in Args stands, so the two must be kept in step.
void Args::command(CLI::App& app, Args& into) {
    app.name("vantorel-receiver");
    app.description("Desktop receiver for Vantorel: turns a phone camera into a virtual webcam");
    app.set_version_flag("-V,--version", "vantorel-receiver 0.1.0");
    // Giving an option twice is an error instead of the last one winning; the flags below set the
    // same policy on themselves.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.allow_extras(false);

    app.add_flag("--list", into.list, "List phones on the network and exit")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // The address is not checked here. connect_loop parses it, so a malformed one is reported only
    // after the output has been set up.
    app.add_option("--host", into.host, "Connect to this address instead of discovering (IP or IP:PORT)")
        ->type_name("HOST");
    app.add_option("--phone", into.phone, "Only connect to a phone whose name contains this text")
        ->type_name("PHONE");
    // CLI11 runs the check before the callback, so the final else can only mean "v4l2". A new
    // output name needs both lists changed.
    app.add_option_function<std::string>(
           "--output",
           [&into](const std::string& value) {
               into.output = value == "window" ? OutputArg::Window : value == "null" ? OutputArg::Null : OutputArg::V4l2;
           },
           "Where the video goes\n"
           "  v4l2:   Virtual webcam (v4l2loopback)\n"
           "  window: Preview window, for testing without v4l2loopback\n"
           "  null:   Discard video, for headless testing")
        ->type_name("OUTPUT")
        ->default_str("v4l2")
        ->check(CLI::IsMember({"v4l2", "window", "null"}));
    app.add_option("--device", into.device, "v4l2loopback device for `--output v4l2`")
        ->type_name("DEVICE")
        ->default_str("/dev/video10");
    app.add_option_function<std::string>(
           "--size",
           [&into](const std::string& value) {
               // Dereferenced without a test because the check below has already accepted the same
               // text with the same parser.
               const auto size = parse_size(value);
               into.width = size->first;
               into.height = size->second;
           },
           "Virtual camera resolution. Phone video is scaled (letterboxed) to fit")
        ->type_name("SIZE")
        ->default_str("1920x1080")
        ->check(checked_by("--size <SIZE>", parse_size));
    app.add_option_function<std::string>(
           "--fps", [&into](const std::string& value) { into.fps = *console_text::parse_u32(value); },
           "Frame rate the virtual camera advertises to apps")
        ->type_name("FPS")
        ->default_str("30")
        ->check(checked_by("--fps <FPS>", console_text::parse_u32));
    app.add_flag("--hw-decode", into.hw_decode, "Decode on the GPU via VA-API (falls back to software if unavailable)")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_option_function<std::string>(
           "--look", [&into](const std::string& value) { into.look = *parse_look(value); },
           "Colour look for the virtual camera: none, warm, cool, bw, vivid, studio, fade")
        ->type_name("LOOK")
        ->default_str("none")
        ->check(checked_by("--look <LOOK>", parse_look));
    app.add_flag("--no-mic", into.no_mic, "Don't turn on the phone's microphone or create \"Vantorel Microphone\"")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_flag("--remove-camera", into.remove_camera,
                 "Windows: remove the \"Vantorel\" camera from Windows' camera list and exit (the uninstaller runs this)")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

ParsedArgs parse_args(const std::vector<std::string>& argv) {
    ParsedArgs parsed;
    for (const auto& arg : argv) {
        if (!console_text::valid_utf8(arg)) {
            std::cerr << "error: invalid UTF-8 was detected in one or more arguments\n";
            parsed.exit_code = 2;
            return parsed;
        }
    }
    Args args;
    CLI::App app;
    Args::command(app, args);
    std::vector<std::string> rest(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
    std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments last first
    // The help and version exceptions derive from ParseError, so they must be caught first;
    // otherwise asking for help would end with code 2.
    try {
        app.parse(rest);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return parsed;
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << "\n";
        return parsed;
    } catch (const CLI::ParseError& e) {
        std::cerr << "error: " << e.what() << "\n\nFor more information, try '--help'.\n";
        parsed.exit_code = 2;
        return parsed;
    }
    parsed.args = std::move(args);
    return parsed;
}

}  // namespace vantorel
