// fake_phone: plays the phone app on loopback so the receivers can be tried
// without a phone. It serves one receiver after another, streams video (and
// sound with --audio), follows the receiver's Configure messages and logs
// every frame it receives.
#include "core/log.hpp"
#include "tools/fake_phone/phone.hpp"
#include "tools/fake_phone/phone_messages.hpp"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <regex>

using namespace vantorel;

int main(int argc, char** argv) {
    CLI::App app{"Simulated phone app: listens on loopback and streams to the receiver that connects."};
    std::string host = "127.0.0.1";
    uint16_t port = 7310;
    std::string name = "Fake Phone";
    std::string codec = "h264";
    std::string size = "1280x720";
    uint32_t fps = 30;
    bool audio = false;
    // Restricted to the two loopback addresses, so the choice further down can treat anything but
    // ::1 as IPv4.
    app.add_option("--host", host, "Address to listen on")->check(CLI::IsMember({"127.0.0.1", "::1"}))->capture_default_str();
    app.add_option("--port", port, "Port to listen on (0: any free port)")->capture_default_str();
    app.add_option("--name", name, "The phone's display name in its Hello")->capture_default_str();
    app.add_option("--codec", codec, "Video codec")->check(CLI::IsMember({"h264", "hevc"}))->capture_default_str();
    app.add_option("--size", size, "Picture size, WIDTHxHEIGHT")->capture_default_str();
    app.add_option("--fps", fps, "Frame rate")->check(CLI::Range(1u, 240u))->capture_default_str();
    app.add_flag("--audio", audio, "Start with the microphone on (48 kHz mono sound)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // A help request ends with CLI11's own code, while other parse errors print their message
        // and end with 2.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    std::smatch match;
    // Each side has one to five digits and no leading zero, so 0x720 is refused and the largest
    // value is 99999. The std::stoul calls below can therefore neither throw nor overflow 32 bits.
    static const std::regex size_form(R"(([1-9][0-9]{0,4})x([1-9][0-9]{0,4}))");
    if (!std::regex_match(size, match, size_form)) {
        std::fprintf(stderr, "--size: expected WIDTHxHEIGHT, such as 1280x720\n");
        return 2;
    }

    // Signals are taken by sigwait below, in no thread's way.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before any thread is started: new threads inherit the mask, so a signal stays
    // pending until sigwait takes it instead of killing the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    log::init();
    fake_phone::PhoneOptions options;
    options.listen_at = host == "::1" ? net::SocketAddress::v6_loopback(port) : net::SocketAddress::v4_loopback(port);
    options.hello = fake_phone::default_hello(name);
    options.state.codec = codec;
    options.state.width = static_cast<uint32_t>(std::stoul(match[1].str()));
    options.state.height = static_cast<uint32_t>(std::stoul(match[2].str()));
    options.state.fps = fps;
    options.stream_video = true;
    options.stream_audio = audio;
    options.log_frames = true;

    auto phone = fake_phone::Phone::start(options);
    if (!phone) {
        std::fprintf(stderr, "fake_phone: %s\n", phone.error().message().c_str());
        return 1;
    }
    // Printed from the phone's own address, not from the options, since port 0 leaves the choice
    // of port open.
    std::printf("listening on %s\n", (*phone)->address().to_string().c_str());
    // Output to a pipe is buffered, and the process now sleeps; without the flush a script would
    // not see the address.
    std::fflush(stdout);

    int received = 0;
    // The main thread sleeps here until SIGINT or SIGTERM. Returning then destroys the phone, and
    // both signals end with code 0.
    sigwait(&signals, &received);
    return 0;
}
