// The connection screens' texts and states, worked out from status
// snapshots made by hand.
#include "apps/window/bar/connection_model.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>

namespace vantorel {
namespace {

using theme::Rgb;

// All phones made here share one address, so the expected rows can differ only by name.
PhoneEntry phone(std::string name) { return {std::move(name), net::SocketAddress::v4_loopback(7310)}; }

// Without a name the Hello stays unset, which stands for a session that is open but hasn't
// introduced itself. With no decoded frames it counts as still starting its video.
SessionInfo session(std::optional<std::string> hello_name, uint64_t decoded = 0) {
    SessionInfo s;
    if (hello_name) {
        Hello h;
        h.name = *hello_name;
        s.hello = h;
    }
    s.frames_decoded = decoded;
    return s;
}

// The default thermal value, "nominal", produces no heat warning, so only tests about heat need to
// pass one.
State battery_state(std::optional<double> battery, bool charging = false, std::string thermal = "nominal") {
    State st;
    st.battery = battery;
    st.charging = charging;
    st.thermal = std::move(thermal);
    return st;
}

// The statuses build on one another by copying, so each adds the one fact that should change the
// texts. A session outranks a connection attempt, which outranks the list of found phones, which
// outranks the empty state; a session's first decoded frame then moves it from starting to
// connected.
TEST(ConnectionTexts, FollowTheFiveRulesInOrder) {
    struct Case {
        const char* name;
        EngineStatus status;
        std::string title, subtitle;
        Rgb dot;
    };
    EngineStatus none;
    EngineStatus three;
    three.phones = {phone("A"), phone("B"), phone("C")};
    // Still holds the three found phones, so the expected "Kitchen" shows that the attempt wins
    // over the list.
    EngineStatus connecting = three;
    connecting.connecting = "Kitchen";
    EngineStatus no_hello;
    no_hello.session = session(std::nullopt);
    // The name being connected to is set too, yet the title must be "Phone": once a session
    // exists, its name comes only from its Hello.
    no_hello.connecting = "Kitchen";
    EngineStatus starting;
    starting.session = session("Pixel");
    EngineStatus video;
    video.session = session("Pixel", 5);
    EngineStatus full = video;
    full.session->rtt_ms = 12.4;
    // 0.873 is 87.3 percent and 12.4 ms loses its decimal, giving 87% and 12 ms.
    full.session->state = battery_state(0.873);
    EngineStatus halves = video;
    // Both values are exact ties: 12.5 ms, and 0.125 × 100 = 12.5 percent. Each goes to the even
    // 12, where rounding halves up would give 13.
    halves.session->rtt_ms = 12.5;
    halves.session->state = battery_state(0.125);
    EngineStatus no_battery = video;
    no_battery.session->state = battery_state(std::nullopt);
    const Case cases[] = {
        {"nothing found", none, "No phone", "Looking on your Wi-Fi…", theme::TEXT_SECONDARY},
        {"three found", three, "Choose a phone", "3 found", theme::TEXT_SECONDARY},
        {"connecting", connecting, "Kitchen", "Connecting…", theme::WARN},
        {"session without Hello", no_hello, "Phone", "Starting video…", theme::WARN},
        {"no frame yet", starting, "Pixel", "Starting video…", theme::WARN},
        {"video, no pong, no battery", video, "Pixel", "Connected", theme::GOOD},
        {"pong and battery", full, "Pixel", "Connected · 12 ms · 87%", theme::GOOD},
        {"halves to even", halves, "Pixel", "Connected · 12 ms · 12%", theme::GOOD},
        {"state without battery", no_battery, "Pixel", "Connected", theme::GOOD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const main::ConnectionTexts t = main::connection_texts(c.status);
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.subtitle, c.subtitle);
        EXPECT_EQ(t.dot, c.dot);
    }
}

// 0.5, 1.5 and 2.5 are exact in binary, so they are true ties: 0.5 goes down to 0, 1.5 up to 2 and
// 2.5 down to 2. 23.6 is no tie and simply goes to the nearest whole number.
TEST(ConnectionTexts, NumbersHaveNoDecimalsAndHalvesGoToEven) {
    EXPECT_EQ(main::no_decimals(0.5), "0");
    EXPECT_EQ(main::no_decimals(1.5), "2");
    EXPECT_EQ(main::no_decimals(2.5), "2");
    EXPECT_EQ(main::no_decimals(23.6), "24");
    EXPECT_EQ(main::no_decimals(100.0), "100");
}

// Facts that are missing are left out together with their separator, and the heat warning is a
// separate text with its own colour, so a hot phone with no other facts has an empty facts text.
TEST(StatusLineParts, JoinTheSessionFactsAndWarnOfHeat) {
    struct Case {
        const char* name;
        EngineStatus status;
        std::string facts;
        std::optional<std::string> heat;
        Rgb heat_colour;
    };
    EngineStatus none;
    EngineStatus bare;
    bare.session = session("P");
    EngineStatus all = bare;
    all.session->rtt_ms = 23.6;
    all.session->state = battery_state(0.5, true);
    all.session->frames_skipped = 3;
    EngineStatus latency_only = bare;
    latency_only.session->rtt_ms = 8;
    // A state has arrived but carries no battery level, so the battery part must be left out
    // rather than shown as 0%.
    latency_only.session->state = battery_state(std::nullopt);
    EngineStatus critical = bare;
    critical.session->state = battery_state(std::nullopt, false, "critical");
    EngineStatus serious = bare;
    serious.session->state = battery_state(0.4, false, "serious");
    // "fair" is the level below the warnings: like "nominal", it gives no heat text.
    EngineStatus fair = bare;
    fair.session->state = battery_state(std::nullopt, false, "fair");
    const Case cases[] = {
        {"no session", none, "", std::nullopt, theme::WARN},
        {"session with nothing yet", bare, "", std::nullopt, theme::WARN},
        {"all three", all, "Latency 24 ms · Battery 50% (charging) · 3 frames skipped", std::nullopt, theme::WARN},
        {"battery absent", latency_only, "Latency 8 ms", std::nullopt, theme::WARN},
        {"critical", critical, "", "Phone is hot (critical)", theme::BAD},
        {"serious", serious, "Battery 40%", "Phone is hot (serious)", theme::WARN},
        {"fair", fair, "", std::nullopt, theme::WARN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const main::StatusParts p = main::status_parts(c.status);
        EXPECT_EQ(p.facts, c.facts);
        EXPECT_EQ(p.heat, c.heat);
        // The colour matters only when there is a warning to draw; in the other cases the value in
        // the table is a filler.
        if (c.heat) {
            EXPECT_EQ(p.heat_colour, c.heat_colour);
        }
    }
}

// The size in the Ready text comes from the settings, not from the camera status, and the detail
// strings given to Ready and Failed don't appear in the chip.
TEST(StatusLineParts, TheCameraChipFollowsTheCameraAndTheChosenSize) {
    struct Case {
        CameraStatus camera;
        std::string text;
        Rgb dot;
    };
    const Case cases[] = {
        {CameraStatus(CameraStatus::Starting), "Starting virtual camera…", theme::TEXT_SECONDARY},
        {CameraStatus(CameraStatus::Ready, "Vantorel"), "Virtual camera ready · 3840 × 2160", theme::GOOD},
        {CameraStatus(CameraStatus::Failed, "no v4l2loopback"), "Virtual camera not set up", theme::WARN},
        {CameraStatus(CameraStatus::Stopped), "Virtual camera stopped", theme::TEXT_SECONDARY},
    };
    for (const Case& c : cases) {
        EngineStatus status;
        status.settings.width = 3840;
        status.settings.height = 2160;
        status.camera = c.camera;
        const main::CameraChip chip = main::camera_chip(status);
        EXPECT_EQ(chip.text, c.text);
        EXPECT_EQ(chip.dot, c.dot);
    }
}

using Row = controls::PhoneRow;
using controls::PhoneRowState;

// Rows keep the order of the found phones, and a session's phone that isn't among them by name is
// added at the end. The disconnected flag is expected only when phones are listed and there is
// neither a target nor a session; looking for any phone counts as a target.
TEST(PhoneRows, ListTheFoundPhonesAndTheSessionsPhone) {
    struct Case {
        const char* name;
        EngineStatus status;
        std::vector<std::pair<std::string, PhoneRowState>> rows;
        bool disconnected;
    };
    EngineStatus none;
    EngineStatus two;
    two.phones = {phone("Desk"), phone("Pixel")};
    EngineStatus connecting = two;
    connecting.target = ConnectTarget::named("Pixel");
    connecting.connecting = "Pixel";
    // The session is open, but without a Hello the row must stay at connecting.
    EngineStatus hello_pending = connecting;
    hello_pending.session = session(std::nullopt);
    EngineStatus connected = connecting;
    connected.session = session("Pixel");
    EngineStatus by_address = two;
    // A target given by address matches no row by name, so both listed phones stay idle and the
    // session's own name, "Office", gets a third row.
    by_address.target = ConnectTarget::at(net::SocketAddress::v4_loopback(9000));
    by_address.connecting = "127.0.0.1:9000";
    by_address.session = session("Office");
    EngineStatus renamed = two;
    renamed.target = ConnectTarget::named("Pixel");
    renamed.connecting = "Pixel";
    // The target still says "Pixel", but the Hello says "Pixel 8". The name in the Hello decides,
    // so the listed row goes idle and a new one appears.
    renamed.session = session("Pixel 8");
    EngineStatus alone;
    alone.session = session("Solo");
    // Rows are matched by name alone, so both twins show connecting although only one can be
    // meant.
    EngineStatus same_names;
    same_names.phones = {phone("Twin"), phone("Twin")};
    same_names.target = ConnectTarget::named("Twin");
    same_names.connecting = "Twin";
    EngineStatus auto_target = two;
    auto_target.target = ConnectTarget::Auto;
    const Case cases[] = {
        {"nothing", none, {}, false},
        {"two found, no target", two, {{"Desk", PhoneRowState::idle}, {"Pixel", PhoneRowState::idle}}, true},
        {"connecting by name", connecting, {{"Desk", PhoneRowState::idle}, {"Pixel", PhoneRowState::connecting}}, false},
        {"session before its Hello", hello_pending,
         {{"Desk", PhoneRowState::idle}, {"Pixel", PhoneRowState::connecting}}, false},
        {"connected", connected, {{"Desk", PhoneRowState::idle}, {"Pixel", PhoneRowState::connected}}, false},
        {"by address, unlisted name", by_address,
         {{"Desk", PhoneRowState::idle}, {"Pixel", PhoneRowState::idle}, {"Office", PhoneRowState::connected}}, false},
        {"Hello name differs from the listed one", renamed,
         {{"Desk", PhoneRowState::idle}, {"Pixel", PhoneRowState::idle}, {"Pixel 8", PhoneRowState::connected}},
         false},
        {"session, nothing listed", alone, {{"Solo", PhoneRowState::connected}}, false},
        {"same names share a state", same_names,
         {{"Twin", PhoneRowState::connecting}, {"Twin", PhoneRowState::connecting}}, false},
        {"looking for any phone", auto_target, {{"Desk", PhoneRowState::idle}, {"Pixel", PhoneRowState::idle}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Row> rows = controls::phone_rows(c.status);
        // ASSERT rather than EXPECT, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, c.rows[i].first) << i;
            EXPECT_EQ(rows[i].state, c.rows[i].second) << i;
        }
        EXPECT_EQ(controls::show_disconnected(c.status), c.disconnected);
    }
}

// An address without a port gets 7310, and a bare IPv6 address gains brackets in its text form:
// "fe80::1" becomes "[fe80::1]:7310".
TEST(AddressForm, ReadsTypedAddressesOrGivesTheErrorLine) {
    struct Case {
        const char* typed;
        const char* target;  // nullptr: the error line
        // The default lets the accepted cases leave this out; it is read only when target is null.
        const char* error_text = nullptr;
    };
    // Brackets are accepted only together with a port, and an IPv6 scope only as a number: "%2"
    // passes, "%eth0" doesn't. 70000 is above the highest port, 65535. Host names are refused, not
    // looked up.
    const Case cases[] = {
        {"192.168.1.42", "192.168.1.42:7310"},
        {"  192.168.1.42:9000 \t", "192.168.1.42:9000"},
        {"fe80::1", "[fe80::1]:7310"},
        {"[fe80::1]:9000", "[fe80::1]:9000"},
        {"[fe80::1%2]:9000", "[fe80::1%2]:9000"},
        {"\u00a0\u2003192.168.1.42\u3000", "192.168.1.42:7310"},
        {"\u2028[::1]:7310\u2029", "[::1]:7310"},
        {"[fe80::1]", nullptr, "[fe80::1]"},
        {"[fe80::1%eth0]:9000", nullptr, "[fe80::1%eth0]:9000"},
        {"phone.local", nullptr, "phone.local"},
        {"phone.local:7310", nullptr, "phone.local:7310"},
        {"", nullptr, ""},
        {"   ", nullptr, ""},
        {"192.168.1.42:70000", nullptr, "192.168.1.42:70000"},
        {" 10.0.0.5:x ", nullptr, "10.0.0.5:x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const Result<ConnectTarget> t = controls::address_target(c.typed);
        if (c.target) {
            ASSERT_TRUE(t.ok()) << t.error().message();
            EXPECT_EQ(t->variant, ConnectTarget::Address);
            EXPECT_EQ(t->address.to_string(), c.target);
        } else {
            ASSERT_FALSE(t.ok());
            EXPECT_EQ(t.error().message(), std::string("not an IP address or IP:port: ") + c.error_text);
        }
    }
}

// Only the ends are trimmed, so the space inside "a b" stays. The byte 0xff can't occur in UTF-8,
// and text holding it comes back whole, even with the plain spaces around it.
TEST(AddressForm, TrimsUnicodeSpaceButLeavesTextThatIsNotUtf8) {
    EXPECT_EQ(controls::trim_unicode_space("\u00a0a b\u2009"), "a b");
    EXPECT_EQ(controls::trim_unicode_space(" \xff "), " \xff ");
    EXPECT_EQ(controls::trim_unicode_space(""), "");
}

}  // namespace
}  // namespace vantorel
