// The real `vantorel` program against the phone simulator on 127.0.0.1.
#include "receiver/phone/session.hpp"
#include "tests/support/netns.hpp"
#include "tests/support/process.hpp"
#include "tests/support/stalled_phone.hpp"
#include "tools/fake_phone/phone.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using fake_phone::Phone;
using testing::Process;

// The directory is a macro from the build that must expand to a string literal, since it is joined
// to the path by literal concatenation.
const std::string kProgram = VANTOREL_BINARY_DIR "/bin/vantorel";

// Returns null after recording the failure, because gtest's ASSERT macros need a function that
// returns void. The caller owns the phone, and destroying it ends the simulator object, so it has
// to stay in scope for as long as the program under test talks to it.
std::unique_ptr<Phone> start_phone() {
    fake_phone::PhoneOptions options;
    auto phone = Phone::start(options);
    EXPECT_TRUE(phone) << phone.error().message();
    return phone ? std::move(*phone) : nullptr;
}

// The address comes from the running simulator, so the phone has to be started before the
// arguments are built. Element 0 is the program itself, as in an argv.
std::vector<std::string> receiver_args(const Phone& phone) {
    return {kProgram, "--host", phone.address().to_string(), "--output", "null"};
}

// Types a line and waits for `count` new output lines.
std::vector<std::string> type(Process& program, const std::string& line, size_t count,
                              std::chrono::milliseconds limit = 10s) {
    // The count is taken before writing, so a quick answer still counts as new. If 5 lines exist
    // and `count` is 2, the wait is for 7 lines in total and the result starts at index 5. On a
    // timeout the result is shorter than `count`, which callers check. With `count` 0 nothing
    // beyond the existing lines is asked for, which suits commands that print nothing.
    const size_t before = program.lines().size();
    program.write(line + "\n");
    auto all = program.wait_lines(before + count, limit);
    // The clamp keeps the start iterator inside the vector if fewer than `before` lines came back.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
}

// Waits until the console has the session (status prints the phone line).
bool wait_for_session(Process& program) {
    // Polls by typing `status` again and again, because the session comes up at a time the test
    // can't know. Every try has its own 2 s limit inside the overall 30 s, and an answer that
    // doesn't start with the phone line counts as no session yet.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto out = type(program, "status", 1, 2s);
        // rfind with position 0 can match at the start alone, so this is a prefix test.
        if (!out.empty() && out[0].rfind("phone:   ", 0) == 0) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(ConsoleProgram, GreetsAndPingsThePhone) {
    auto phone = start_phone();
    Process program(receiver_args(*phone));
    auto hello = phone->wait_for(MessageType::hello, 20s);
    ASSERT_TRUE(hello) << program.error_text();
    // The payload is compared with the text the receiver's own writer produces, so this checks
    // that the greeting arrives unchanged, not its literal wording.
    EXPECT_EQ(hello->text(), messages::write_hello(session::receiver_hello()));
    auto pings = phone->wait_for_count(MessageType::ping, 2, 20s);
    ASSERT_TRUE(pings);
    // The gap is measured between arrivals at the phone. Pings 2 s apart pass, while two sent back
    // to back, or 1.5 s apart, fail.
    EXPECT_GT((*pings)[1].at - (*pings)[0].at, 1500ms);
    program.write("quit\n");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

TEST(ConsoleProgram, CommandsSendTheirConfigureAndPrintTheirText) {
    auto phone = start_phone();
    phone->set_follow_configure(false);  // the phone's State stays as the table expects
    Process program(receiver_args(*phone));
    ASSERT_TRUE(wait_for_session(program)) << program.error_text();

    struct Case {
        std::string line;
        std::string configure;  // payload sent, empty: none
        // Output lines expected before the marker line; empty for a command that prints nothing.
        std::vector<std::string> printed;
    };
    // Rows with a payload pin the exact JSON: bitrate is typed in megabits, so 2.5 becomes
    // 2500000, and zoom 2 goes out as 2.0. `lens 2` picks by the number shown in the list of the
    // last row, where 2 is the ultrawide camera. The refused rows show that values are
    // case-sensitive (`H264`, `On`) and that `6O` ends in a letter. The star in the list stays on
    // lens 1 although other lenses were requested, because the phone doesn't follow configures
    // here.
    const std::vector<Case> cases = {
        {"fps 60", R"({"fps":60})", {}},
        {"res 720p", R"({"width":1280,"height":720})", {}},
        {"codec hevc", R"({"codec":"hevc"})", {}},
        {"bitrate 2.5", R"({"bitrate":2500000})", {}},
        {"zoom 2", R"({"zoom":2.0})", {}},
        {"torch on", R"({"torch":true})", {}},
        {"mirror off", R"({"mirror":false})", {}},
        {"stab on", R"({"stabilization":true})", {}},
        {"mic off", R"({"audio":false})", {}},
        {"lens 2", R"({"camera":"back-ultrawide"})", {}},
        {"lens front", R"({"camera":"front"})", {}},
        {"lens 9", "", {"no lens #9"}},
        {"fps 6O", "", {"invalid digit found in string"}},
        {"codec H264", "", {"unknown command or missing argument; type `help`"}},
        {"torch On", "", {"expected on or off"}},
        {"lens",
         "",
         {"* 1  Back Camera  back (wide)", "  2  Back Ultra Wide Camera back (ultrawide)",
          "  3  Front Camera front (wide)"}},
    };
    for (const auto& c : cases) {
        // Counted before typing, since the phone keeps all earlier messages. With 3 received so
        // far, the new one is the fourth and sits at index 3.
        const size_t configures = phone->received(MessageType::configure).size();
        // A marker line after each command shows that everything before it was printed.
        const auto out = type(program, c.line + "\nbogus", c.printed.size() + 1);
        std::vector<std::string> expected = c.printed;
        expected.push_back("unknown command or missing argument; type `help`");
        EXPECT_EQ(out, expected) << c.line;
        if (c.configure.empty()) {
            // Checked without waiting: the marker has been printed by now, so the refused command
            // has been handled.
            EXPECT_EQ(phone->received(MessageType::configure).size(), configures) << c.line;
        } else {
            auto sent = phone->wait_for_count(MessageType::configure, configures + 1, 10s);
            ASSERT_TRUE(sent) << c.line;
            // Waiting proves at least one more message; this also catches a command that sends its
            // configure twice.
            EXPECT_EQ(sent->size(), configures + 1) << c.line;
            EXPECT_EQ((*sent)[configures].text(), c.configure) << c.line;
        }
    }
    // This command prints nothing, so its effect is looked for at the phone instead.
    type(program, "key", 0);
    EXPECT_TRUE(phone->wait_for(MessageType::request_keyframe, 10s));
    program.write("q\n");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

// Logging out, a service manager and Ctrl+C end the console the way its
// quit command does: code 0, the last log line out.
TEST(ConsoleProgram, StopSignalsEndItAsQuitDoes) {
    // The names are kept beside the numbers because the log line is matched by name, as in
    // "SIGTERM received; ending".
    const std::pair<int, std::string> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [number, name] : signals) {
        SCOPED_TRACE(name);
        auto phone = start_phone();
        Process program(receiver_args(*phone));
        // The signal is sent once the session is up, so this covers ending with a live phone and
        // not a program still starting.
        ASSERT_TRUE(wait_for_session(program)) << program.error_text();
        program.signal(number);
        EXPECT_EQ(program.wait_exit(10s), 0) << program.error_text();
        EXPECT_NE(program.error_text().find(name + " received; ending"), std::string::npos) << program.error_text();
    }
}

TEST(ConsoleProgram, StatusShowsThePhone) {
    auto phone = start_phone();
    Process program(receiver_args(*phone));
    ASSERT_TRUE(wait_for_session(program)) << program.error_text();
    // The network line shows once the first pong is back.
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // While the network line is absent the answer has fewer than six lines, so `type` runs
        // into its 2 s limit and the loop asks again.
        out = type(program, "status", 6, 2s);
        if (out.size() >= 6) break;
        std::this_thread::sleep_for(100ms);
    }
    // An exact count, because the checks below index all six lines and the order of the lines is
    // part of what is tested.
    ASSERT_EQ(out.size(), 6u) << program.error_text();
    EXPECT_EQ(out[0], "phone:   Fake Phone (Vantorel 1.0)");
    EXPECT_EQ(out[1], "camera:  Back Camera  1280x720 @ 30 fps  h264  6.0 Mbps  zoom 1.0x");
    EXPECT_EQ(out[2], "device:  thermal nominal  battery 80%");
    // Here and in the two lines below just the start is compared, as the figures that follow
    // depend on the run.
    EXPECT_EQ(out[3].rfind("mic:     off  ", 0), 0u) << out[3];
    EXPECT_EQ(out[4].rfind("network: ", 0), 0u) << out[4];
    EXPECT_EQ(out[5].rfind("frames:  ", 0), 0u) << out[5];
    program.write("exit\n");
    EXPECT_EQ(program.wait_exit(10s), 0);
}

TEST(ConsoleProgram, ReconnectsAboutTwoSecondsAfterThePhoneCloses) {
    auto phone = start_phone();
    Process program(receiver_args(*phone));
    ASSERT_TRUE(phone->wait_for(MessageType::hello, 20s));
    // Taken before the disconnect, so the time measured below includes the whole pause before
    // reconnecting.
    const auto closed = std::chrono::steady_clock::now();
    phone->disconnect();
    ASSERT_TRUE(program.wait_error("phone disconnected", 20s)) << program.error_text();
    ASSERT_TRUE(phone->wait_until(
        [](const auto& frames) {
            // Received frames are kept across connections, so the second hello is the one from the
            // reconnect. The type is a raw byte in the frame, hence the cast of the enum.
            return std::count_if(frames.begin(), frames.end(), [](const auto& f) {
                       return f.type == static_cast<uint8_t>(MessageType::hello);
                   }) >= 2;
        },
        30s));
    // A lower bound slightly under two seconds leaves room for timer slack; an immediate reconnect
    // would fail it. The upper bound is the 30 s wait above.
    EXPECT_GE(std::chrono::steady_clock::now() - closed, 1800ms);
    // Exactly two: the first connection and one successful retry, with no extra attempts that
    // reached the phone.
    EXPECT_EQ(phone->connections(), 2u);
    program.close_input();  // the console ends; the receiver keeps running
    // An empty result means the process was still running after 500 ms. An exit with code 0 would
    // give a filled result and fail here.
    EXPECT_FALSE(program.wait_exit(500ms));
}

TEST(ConsoleProgram, APhoneThatStopsReadingNeverFreezesTheConsole) {
    testing::StalledPhone phone;
    Process program({kProgram, "--host", phone.address().to_string(), "--output", "null"});
    ASSERT_TRUE(phone.wait_stalled(1, 20s)) << program.error_text();
    ASSERT_TRUE(wait_for_session(program)) << program.error_text();
    std::this_thread::sleep_for(300ms);  // the echo of the large Ping is stuck

    // Commands typed now are answered at once.
    const auto start = std::chrono::steady_clock::now();
    // Sends to a phone that no longer reads. If the console waited for that write, the `status`
    // below would miss its limit.
    type(program, "zoom 2", 0);
    // This phone yields two status lines, the phone and the frame counts, so the network line of
    // the simulator's six isn't waited for.
    const auto status = type(program, "status", 2, 2s);
    ASSERT_EQ(status.size(), 2u) << program.error_text();
    EXPECT_EQ(status[0], "phone:   Stalled Phone (Vantorel 1.0)");
    EXPECT_EQ(status[1].rfind("frames:  ", 0), 0u) << status[1];
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // The session ends with why, and the console connects again.
    EXPECT_TRUE(program.wait_error("phone stopped responding", 40s)) << program.error_text();
    // A second stall can happen only on a new connection, which proves the reconnect.
    EXPECT_TRUE(phone.wait_stalled(2, 20s)) << program.error_text();
    program.write("quit\n");
    // Quitting must also work with the new session stalled, so the exit can't depend on the phone
    // reading again.
    EXPECT_EQ(program.wait_exit(5s), 0);
}

TEST(ConsoleProgram, CommandLineAndStartFailures) {
    struct Case {
        // Without the program path, which is put in front below. The failure message prints the
        // first two entries, so a row needs at least two.
        std::vector<std::string> args;
        int code;
        std::string error;  // standard error holds this
    };
    // Code 1 stands for values that parse but fail at start, and code 2 for arguments the command
    // line refuses. The address with a leading space is not trimmed, which is why its message has
    // two spaces before 10.0.0.1.
    const std::vector<Case> cases = {
        {{"--host", "foo", "--output", "null"}, 1, "Error: not an IP address or IP:port: foo\n"},
        {{"--host", " 10.0.0.1", "--output", "null"}, 1, "Error: not an IP address or IP:port:  10.0.0.1\n"},
        {{"--size", "1280x"}, 2, "cannot parse integer from empty string"},
        {{"--look", "sepia"}, 2, "unknown look 'sepia'"},
        {{"--output", "v4l2", "--device", "/nonexistent/video99"},
         1,
         "Error: /nonexistent/video99 does not exist. Load v4l2loopback first:\n"
         "  sudo ~/.local/share/vantorel/setup-v4l2loopback.sh\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process program(argv);
        EXPECT_EQ(program.wait_exit(30s), c.code) << c.args[0] << " " << c.args[1];
        EXPECT_NE(program.error_text().find(c.error), std::string::npos) << program.error_text();
        // Failures are reported on standard error alone, so a script reading standard output gets
        // nothing.
        EXPECT_TRUE(program.lines().empty());
    }
    Process version({kProgram, "--version"});
    EXPECT_EQ(version.wait_exit(10s), 0);
    EXPECT_EQ(version.lines(), std::vector<std::string>{"vantorel-receiver 0.1.0"});
}

TEST(ConsoleProgram, RemoveCameraRunsAloneAndSucceedsWhenNothingIsRegistered) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("vantorel-remove-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    // The extra options show that removal wins: a listing would have printed a line, and the
    // output device doesn't exist. The two variables point the program at the temporary folder.
    Process program({kProgram, "--remove-camera", "--list", "--output", "v4l2", "--device", "/nonexistent"},
                    {{"VANTOREL_PLATFORM_ROOT", root.string()}, {"XDG_STATE_HOME", (root / "state").string()}});
    EXPECT_EQ(program.wait_exit(30s), 0) << program.error_text();
    EXPECT_TRUE(program.lines().empty());
    EXPECT_NE(program.error_text().find("virtual camera \"Vantorel\" removed"), std::string::npos)
        << program.error_text();
    std::filesystem::remove_all(root);
}

TEST(ConsoleProgram, ListPrintsTheAdvertisedPhones) {
    const auto run = testing::run_in_private_netns(
        [] {
            testing::Child responder({"/usr/bin/python3", VANTOREL_SOURCE_DIR "/tests/support/mdns_responder.py",
                                      R"({"responders":[[{"name":"Desk Phone","port":7311,"addresses":["127.0.0.1"]}]]})"});
            // The function hands its result back as text, so a responder that fails to start shows
            // up in the comparison below instead of as an assertion in here.
            if (!responder.wait_for_line("ready", 60s)) return std::string("responder not ready");
            Process list({kProgram, "--list"});
            const auto code = list.wait_exit(30s);
            // "exit none" marks a listing that had not ended within 30 s.
            std::string out = "exit " + (code ? std::to_string(*code) : std::string("none")) + "\n";
            for (const auto& line : list.lines()) out += line + "\n";
            responder.finish(10s);
            return out;
        },
        120s);
    // Where private network namespaces can't be made the test is skipped, not failed. The second
    // run below therefore asserts success directly.
    if (run.outcome == testing::NetnsRun::Outcome::unavailable) GTEST_SKIP() << run.output;
    ASSERT_EQ(run.outcome, testing::NetnsRun::Outcome::ok) << run.output;
    EXPECT_EQ(run.output, "exit 0\nDesk Phone  127.0.0.1:7311\n");

    const auto empty = testing::run_in_private_netns(
        [] {
            // No responder runs in this namespace, so the list is empty, which still counts as
            // success. The missing device shows that listing doesn't need a working output.
            Process list({kProgram, "--list", "--output", "v4l2", "--device", "/nonexistent"});
            const auto code = list.wait_exit(30s);
            std::string out = "exit " + (code ? std::to_string(*code) : std::string("none")) + "\n";
            for (const auto& line : list.lines()) out += line + "\n";
            return out;
        },
        120s);
    ASSERT_EQ(empty.outcome, testing::NetnsRun::Outcome::ok) << empty.output;
    EXPECT_EQ(empty.output, "exit 0\nNo phones found. Is the Vantorel app open and on the same Wi-Fi?\n");
}

}  // namespace
}  // namespace vantorel
