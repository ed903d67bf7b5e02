// The engine finding its phones by mDNS: simulators on 127.0.0.1 advertised
// by an independent responder (python3-zeroconf), all inside a child with its
// own network namespace.
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/mdns_responder.hpp"
#include "tests/support/netns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::advertise;
using testing::EngineFolders;
using testing::wait_status;

using testing::kChildLimit;

// Port 0 lets the kernel choose a free port, which callers read back from the address. A given
// port lets a phone return where it was before.
std::unique_ptr<fake_phone::Phone> start_phone(const std::string& name, uint16_t port = 0) {
    auto options = testing::small_phone(false, name);
    options.listen_at = net::SocketAddress::v4_loopback(port);
    auto phone = fake_phone::Phone::start(options);
    // The ASSERT macros work only in functions returning void, so a failed start is thrown and
    // fails the test that way.
    if (!phone) throw std::runtime_error(phone.error().message());
    return std::move(*phone);
}

// A session can exist before its hello has arrived, hence the three checks in this order. The name
// compared is the one the phone gives itself, not the advertised one.
bool connected_to(const EngineStatus& s, const std::string& name) {
    return s.session && s.session->hello && s.session->hello->name == name;
}

bool listed(const EngineStatus& s, const std::string& name) {
    return std::any_of(s.phones.begin(), s.phones.end(), [&](const PhoneEntry& p) { return p.name == name; });
}

TEST(EngineDiscovery, AutomaticConnectionPicksTheLastUsedPhoneElseTheFirstByName) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    EngineFolders folders;
    auto alpha = start_phone("Alpha");
    auto bravo = start_phone("Bravo");
    // Advertised in reverse order of name, so Alpha being chosen below cannot come from its place
    // in this list.
    const auto responder = advertise({{"Bravo", bravo->address().port()}, {"Alpha", alpha->address().port()}});

    struct Case {
        std::optional<std::string> last_phone;
        std::string expected;
    };
    // The last phone is present, then known but not advertised, then not set; the last two both
    // fall back to Alpha, the first by name.
    const Case cases[] = {{"Bravo", "Bravo"}, {"Charlie", "Alpha"}, {std::nullopt, "Alpha"}};
    // One engine after another in this process, each ended before the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_phone.value_or("(no last phone)"));
        Settings settings = folders.settings();
        settings.auto_connect = true;
        settings.last_phone = c.last_phone;
        const Engine engine = engine::start(settings);
        testing::StopAtEnd stop(engine);
        // Automatic connection is the target right after the start, before any phone has to be
        // found.
        EXPECT_EQ(engine::status(engine).target, ConnectTarget(ConnectTarget::Auto));
        auto got = wait_status(engine, [&](const EngineStatus& s) { return connected_to(s, c.expected); });
        EXPECT_TRUE(got.held) << testing::describe(got.status);
        // The field keeps the name of the phone while the session is up, it is not cleared on
        // success.
        EXPECT_EQ(got.status.connecting, c.expected);
        // An ASSERT, because going on with an engine still running would let two of them compete
        // for the same phones.
        ASSERT_TRUE(stop.stop());
    }

    // Looking for any phone, a phone that goes away is no error: the next by
    // name takes its place.
    Settings settings = folders.settings();
    settings.auto_connect = true;
    settings.last_phone = "Bravo";
    const Engine engine = engine::start(settings);
    testing::StopAtEnd stop(engine);
    ASSERT_TRUE(wait_status(engine, [](const EngineStatus& s) { return connected_to(s, "Bravo"); }).held);
    // Destroying the simulator ends its session and frees its port, while the responder goes on
    // advertising it.
    bravo.reset();
    auto next = wait_status(engine, [](const EngineStatus& s) { return connected_to(s, "Alpha"); });
    EXPECT_TRUE(next.held) << testing::describe(next.status);
    EXPECT_FALSE(next.status.error);
    EXPECT_TRUE(stop.stop());
}

TEST(EngineDiscovery, APickedPhoneThatGoesAwayIsReportedAndConnectedAgainWhenItIsBack) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    EngineFolders folders;
    auto alpha = start_phone("Alpha");
    auto bravo = start_phone("Bravo");
    // Kept because the simulator is destroyed later and has to come back on the port the responder
    // still announces.
    const uint16_t bravo_port = bravo->address().port();
    const auto responder = advertise({{"Alpha", alpha->address().port()}, {"Bravo", bravo_port}});

    // Without automatic connection the engine lists the phones and waits.
    const Engine engine = engine::start(folders.settings());
    testing::StopAtEnd stop(engine);
    auto both = wait_status(engine, [](const EngineStatus& s) { return s.phones.size() == 2; });
    ASSERT_TRUE(both.held) << testing::describe(both.status);
    EXPECT_EQ(both.status.phones[0].name, "Alpha");
    EXPECT_EQ(both.status.target, ConnectTarget(ConnectTarget::None));
    // Being listed must not cost a phone a connection.
    EXPECT_EQ(alpha->connections() + bravo->connections(), 0u);

    // Picked from the phones menu.
    engine::connect(engine, ConnectTarget::named("Bravo"));
    EXPECT_TRUE(testing::saved(engine, engine::remember_phone(engine, "Bravo")));
    ASSERT_TRUE(wait_status(engine, [](const EngineStatus& s) { return connected_to(s, "Bravo"); }).held);

    bravo.reset();
    const std::string text = engine::unreachable_text("Bravo");
    // Both must hold in the same status: the error names the phone, and the phone has left the
    // list although it is still advertised.
    auto lost = wait_status(engine, [&](const EngineStatus& s) { return s.error == text && !listed(s, "Bravo"); });
    EXPECT_TRUE(lost.held) << testing::describe(lost.status);
    EXPECT_EQ(load_settings().last_phone, "Bravo") << "kept although connecting failed";

    // The same name on the same port, so the advertisement fits again without being changed.
    bravo = start_phone("Bravo", bravo_port);
    // The error has to be gone as well; a new session beside the old message would not do.
    auto back = wait_status(engine, [](const EngineStatus& s) { return connected_to(s, "Bravo") && !s.error; });
    EXPECT_TRUE(back.held) << testing::describe(back.status);
    // Counted over the whole test, so this covers the time Bravo was away too.
    EXPECT_EQ(alpha->connections(), 0u) << "a picked phone is never swapped for another";
    EXPECT_TRUE(stop.stop());
}

TEST(EngineDiscovery, APhoneNameThatIsNotTextIsRememberedAndEverySettingReadsBack) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    EngineFolders folders;
    // The simulator calls itself Cafe, while the network announces the broken name below. Sessions
    // are therefore recognised by Cafe, list entries by the shown name.
    auto phone = start_phone("Cafe");
    // A Latin-1 letter, stray bytes and an emoji cut short, as a device may
    // name itself on the network.
    const std::string raw = "Caf\xE9 \xFF\xFE phone \xF0\x9F\x93";
    // Each byte that is not valid UTF-8 becomes its own U+FFFD: one for the letter, two for the
    // stray bytes and three for the cut emoji, six in all.
    const std::string shown = "Caf\uFFFD \uFFFD\uFFFD phone \uFFFD\uFFFD\uFFFD";
    const auto responder = advertise({{raw, phone->address().port()}});

    // Fields of several kinds are set, so a settings file that became unreadable through the name
    // would show as values lost.
    Settings settings = folders.settings();
    settings.width = 1280;
    settings.height = 720;
    settings.fps = 24;
    settings.capture_format = CaptureFormat::mkv;
    settings.mic_gain_db = 3.5f;
    settings.scenes[3] = default_scene();
    settings.scenes[3]->name = "Mine";
    ASSERT_TRUE(save_settings(settings));
    {
        // The inner scope ends this engine before the settings are read back and a second one is
        // started.
        const Engine engine = engine::start(settings);
        testing::StopAtEnd stop(engine);
        auto found = wait_status(engine, [](const EngineStatus& s) { return s.phones.size() == 1; });
        ASSERT_TRUE(found.held) << testing::describe(found.status);
        const std::string name = found.status.phones[0].name;
        EXPECT_EQ(name, shown);
        // Connect in the phones menu.
        engine::connect(engine, ConnectTarget::named(name));
        EXPECT_TRUE(testing::saved(engine, engine::remember_phone(engine, name)));
        auto connected = wait_status(engine, [](const EngineStatus& s) { return connected_to(s, "Cafe"); });
        ASSERT_TRUE(connected.held) << testing::describe(connected.status);
        ASSERT_TRUE(stop.stop());
    }

    // The next start reads every setting back, the phone included.
    Settings loaded = load_settings();
    auto bad = folders.settings_file();
    // This appends to the file name itself and adds no folder level, so the path checked lies
    // beside the settings file.
    bad += ".bad";
    EXPECT_FALSE(std::filesystem::exists(bad));
    Settings expected = settings;
    // The phone is the only difference allowed; picking one by name must not switch on automatic
    // connection.
    expected.last_phone = shown;
    EXPECT_EQ(loaded, expected);

    // With automatic connection it finds that phone again by the name kept.
    loaded.auto_connect = true;
    const Engine engine = engine::start(loaded);
    testing::StopAtEnd stop(engine);
    auto again = wait_status(engine, [](const EngineStatus& s) { return connected_to(s, "Cafe"); });
    EXPECT_TRUE(again.held) << testing::describe(again.status);
    // The stored name is the shown text, not the raw bytes, so the advertised name has to be
    // converted the same way again to match it.
    EXPECT_EQ(again.status.connecting, shown);
    EXPECT_TRUE(stop.stop());
}

}  // namespace
}  // namespace vantorel
