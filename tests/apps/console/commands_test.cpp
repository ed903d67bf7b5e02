// The console program's typed commands against a real session socket.
#include "apps/console/console.hpp"
#include "receiver/phone/session.hpp"
#include "receiver/phone/wire.hpp"
#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <sstream>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

Camera camera(std::string id, std::string name, std::string position, std::string lens) {
    Camera c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.position = std::move(position);
    c.lens = std::move(lens);
    c.formats = {{1920, 1080, {30, 60}}, {1280, 720, {30}}, {3840, 2160, {}}};
    return c;
}

// Joins a real Session to a socket pair: the session owns one end and sits in slot_ as the
// connected phone, while the tests read the other end to see what it sent. Nothing answers on the
// phone's side, so store_phone() fills in what a phone would have reported.
class ConsoleCommands : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        net::Socket phone_end(fds[0]);
        // Bounds how long next_frame() waits; without it, a case that expects no frame would block
        // for good.
        ASSERT_TRUE(phone_end.set_recv_timeout(150ms));
        phone_ = std::make_unique<session::FrameReader>(std::move(phone_end));
        session_ = std::make_shared<Session>(net::Socket(fds[1]), std::nullopt);
        slot_.put(session_);
    }

    void store_phone() {
        // Several values show how printing rounds: the battery's 0.875 becomes 88%, 12.34 ms
        // becomes 12.3, and a zoom of 1.25, exactly between two tenths, prints as 1.2. The name
        // carries an escape sequence that the status has to show as visible text.
        session_->with_stored([](SessionState& s) {
            s.hello = Hello{1, "Pixel\x1b[2J 8", "Vantorel", "1.2.0", "ios"};
            s.capabilities.cameras = {camera("wide", "Back Camera", "back", "wide"),
                                      camera("tele", "Back Telephoto", "back", "tele"),
                                      camera("front", "Front", "front", "wide")};
            s.capabilities.audio = AudioCapabilities{};
            State st;
            st.camera = "wide";
            st.width = 1920;
            st.height = 1080;
            st.fps = 30;
            st.codec = "h264";
            st.bitrate = 8'000'000;
            st.zoom = 1.25;
            st.thermal = "nominal";
            st.battery = 0.875;
            st.charging = true;
            st.mic_permission = "denied";
            s.state = st;
            s.rtt_ms = 12.34;
        });
        session_->frames_decoded = 120;
        session_->frames_skipped = 3;
        session_->audio_packets = 50;
    }

    // Handles the line and waits until what it queued for the phone went.
    std::string type(std::string_view line) {
        std::ostringstream out;
        // True means the console goes on, so a line that quits cannot be typed through this
        // helper.
        EXPECT_TRUE(console::handle_line(line, slot_, out)) << line;
        // A command returns before its frame is sent; after this wait the frame is in the socket,
        // or its failure is logged, before the test looks.
        EXPECT_TRUE(session::wait_senders_ended(Session::Clock::now() + 30s));
        return out.str();
    }

    // The next frame the phone got, or nothing within the read time-out.
    std::optional<session::Frame> next_frame() {
        auto frame = session::read_frame(*phone_);
        if (!frame) return std::nullopt;
        return std::move(*frame);
    }

    CurrentSession slot_;
    std::shared_ptr<Session> session_;
    // Held by pointer so that a test can reset it and thereby close the phone's end.
    std::unique_ptr<session::FrameReader> phone_;
};

TEST_F(ConsoleCommands, EachCommandSendsExactlyItsConfigure) {
    store_phone();
    struct Case {
        std::string_view line;
        std::string_view configure;  // payload of the type-3 frame; empty: none sent
        std::string_view printed;
    };
    // Bitrates are typed in megabits, so 2.5 goes out as 2500000, and -3 is raised to 0; NaN
    // becomes null because JSON has no such number. Lenses count from 1 in the stored order, so
    // "2" is tele, while "-1" is not an unsigned number and is looked up as a name. Lens names
    // match in either case, command words such as "STATUS" do not. Words after the argument are
    // ignored.
    const Case cases[] = {
        {"fps 60", R"({"fps":60})", ""},
        {"fps +0", R"({"fps":0})", ""},
        {"fps 6O", "", "invalid digit found in string\n"},
        {"fps 4294967296", "", "number too large to fit in target type\n"},
        {"res 720p", R"({"width":1280,"height":720})", ""},
        {"res 640X360", R"({"width":640,"height":360})", ""},
        {"res 1920", "", "expected WxH, e.g. 1920x1080\n"},
        {"codec hevc", R"({"codec":"hevc"})", ""},
        {"codec H264", "", "unknown command or missing argument; type `help`\n"},
        {"bitrate 2.5", R"({"bitrate":2500000})", ""},
        {"bitrate -3", R"({"bitrate":0})", ""},
        {"bitrate 12abc", "", "invalid float literal\n"},
        {"zoom 2", R"({"zoom":2.0})", ""},
        {"zoom nan", R"({"zoom":null})", ""},
        {"torch on", R"({"torch":true})", ""},
        {"mirror off", R"({"mirror":false})", ""},
        {"stab 1", R"({"stabilization":true})", ""},
        {"mic yes", R"({"audio":true})", ""},
        {"torch On", "", "expected on or off\n"},
        {"  lens   2  extra ", R"({"camera":"tele"})", ""},
        {"lens +3", R"({"camera":"front"})", ""},
        {"lens TELE", R"({"camera":"tele"})", ""},
        {"lens Wide", R"({"camera":"wide"})", ""},
        {"lens 0", "", "no lens #0\n"},
        {"lens 4", "", "no lens #4\n"},
        {"lens -1", "", "no lens matching `-1`\n"},
        {"fps", "", "unknown command or missing argument; type `help`\n"},
        {"STATUS", "", "unknown command or missing argument; type `help`\n"},
        {"Key", "", "unknown command or missing argument; type `help`\n"},
        {"bogus 1", "", "unknown command or missing argument; type `help`\n"},
        {"   ", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(type(c.line), c.printed) << c.line;
        // Read after every line, even where no frame is expected, so a stray one is pinned to the
        // line that sent it.
        auto frame = next_frame();
        if (c.configure.empty()) {
            EXPECT_FALSE(frame) << c.line << " sent a frame";
        } else {
            ASSERT_TRUE(frame) << c.line;
            EXPECT_EQ(frame->type, 3) << c.line;
            // Payloads compare byte for byte, so key order and number format count: "zoom 2" has
            // to go out as 2.0.
            EXPECT_EQ(std::string(frame->payload.begin(), frame->payload.end()), c.configure) << c.line;
        }
    }
}

TEST_F(ConsoleCommands, KeyRequestsAKeyframe) {
    // This works before the phone has reported anything, and the request is a frame type of its
    // own without payload, not a configure.
    EXPECT_EQ(type("key"), "");
    auto frame = next_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, 18);
    EXPECT_TRUE(frame->payload.empty());
}

TEST_F(ConsoleCommands, StatusLensesAndResolutions) {
    EXPECT_EQ(type("status"), "frames:  0 received, 0 skipped waiting for keyframe\n");
    EXPECT_EQ(type("res"), "no state from phone yet\n");
    store_phone();
    EXPECT_EQ(type("status"),
              "phone:   Pixel\\u{1b}[2J 8 (Vantorel 1.2.0)\n"
              "camera:  Back Camera  1920x1080 @ 30 fps  h264  8.0 Mbps  zoom 1.2x\n"
              "device:  thermal nominal  battery 88% (charging)\n"
              "mic:     off (permission denied on the phone)  50 chunks received\n"
              "network: 12.3 ms round trip\n"
              "frames:  120 received, 3 skipped waiting for keyframe\n");
    // The star marks the camera named in the state. Names are padded to 12 characters, so the 14
    // of "Back Telephoto" push its next column two places on.
    EXPECT_EQ(type("lens"),
              "* 1  Back Camera  back (wide)\n"
              "  2  Back Telephoto back (tele)\n"
              "  3  Front        front (wide)\n");
    EXPECT_EQ(type("res"),
              "* 1920x1080  fps: 30, 60\n"
              "  1280x720  fps: 30\n"
              "  3840x2160  fps: \n");
    // With a camera id that matches none of the three, res has no formats to list, while status
    // falls back to printing the id. The unset battery level has to show as a question mark.
    session_->with_stored([](SessionState& s) {
        s.state->camera = "elsewhere";
        s.state->battery.reset();
        s.state->charging = false;
        s.state->audio = true;
    });
    EXPECT_EQ(type("res"), "current lens not in capabilities\n");
    const std::string status = type("status");
    EXPECT_NE(status.find("camera:  elsewhere  "), std::string::npos) << status;
    EXPECT_NE(status.find("battery ?\n"), std::string::npos) << status;
    EXPECT_NE(status.find("mic:     on  50 chunks"), std::string::npos) << status;
    EXPECT_FALSE(next_frame());
}

TEST_F(ConsoleCommands, HelpAndQuitWorkWithoutAPhone) {
    slot_.clear();
    EXPECT_EQ(type("help"), std::string(console::HELP) + "\n");
    EXPECT_EQ(type("?"), std::string(console::HELP) + "\n");
    EXPECT_EQ(type("status"), "no phone connected\n");
    // A missing phone is reported before the word itself is judged, so even an unknown command
    // gets this answer.
    EXPECT_EQ(type("bogus"), "no phone connected\n");
    for (const char* quit : {"quit", "exit", "q"}) {
        std::ostringstream out;
        EXPECT_FALSE(console::handle_line(quit, slot_, out));
        EXPECT_EQ(out.str(), "");
    }
}

TEST_F(ConsoleCommands, HelpLinesAlignTheirDescriptions) {
    std::istringstream lines{std::string(console::HELP)};
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        // The res line's command part is 25 characters long; torch's has no description.
        if (line.size() > 25 && line.rfind("  torch", 0) != 0 && line.rfind("  res", 0) != 0) {
            // Descriptions begin at index 25 with a blank before them; the length check above
            // keeps both indexes inside the line.
            EXPECT_NE(line[25], ' ') << line;
            EXPECT_EQ(line[24], ' ') << line;
        }
    }
    EXPECT_EQ(n, 12);
}

TEST_F(ConsoleCommands, LinesStopAtQuitOrEndOfInput) {
    std::ostringstream out;
    // The first line ends in CR LF, so a carriage return must not spoil the command. The status
    // after quit is not run, which is why the frame counters appear once.
    std::istringstream in("help\r\nstatus\nquit\nstatus\n");
    EXPECT_FALSE(console::run_lines(in, slot_, out));
    EXPECT_EQ(out.str(), std::string(console::HELP) + "\nframes:  0 received, 0 skipped waiting for keyframe\n");
    std::istringstream eof("status\n");
    std::ostringstream out2;
    // True tells that the input ended without a quit.
    EXPECT_TRUE(console::run_lines(eof, slot_, out2));
}

TEST_F(ConsoleCommands, AFailedSendIsLoggedWithTheSocketError) {
    testing::LogCapture logs("vantorel_receiver::session");
    store_phone();
    phone_.reset();  // the phone's end is gone
    EXPECT_EQ(type("fps 30"), "") << "the command returns at once; the sender reports";
    (void)type("fps 25");  // the first write may still land in the buffer
    // type() has waited for the senders, so what they logged is in by now.
    const auto lines = logs.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("could not send settings to the phone: Broken pipe"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace vantorel
