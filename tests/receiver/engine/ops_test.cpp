// The engine's operations one by one, on an engine assembled without its
// threads, with a real session to the phone simulator where one is needed;
// and the worker's decisions (which phone, whether the wish changed).
#include "tests/support/engine.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

#include "receiver/engine/threads.hpp"
#include "receiver/media/gst.hpp"
#include "receiver/media/output.hpp"
#include "tools/fake_phone/phone_messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::EngineFolders;
using testing::file_text;

// A session to a simulated phone, published in the engine's slot as the
// worker would. Nothing reads the phone's messages.
struct Linked {
    // Destroyed last of the three members, so the simulated phone outlives both ends of the
    // connection to it.
    std::unique_ptr<fake_phone::Phone> phone;
    std::shared_ptr<Session> session;
    // Moved out of the connect result so that it lives as long as the test's link and not just
    // until link_phone() returns.
    net::Socket reader;
};

// Returns a value, so failures are thrown and not asserted: gtest's ASSERT macros work only in
// functions returning void. The session is put into the engine's slot before the wait for the
// phone, so the operations under test find it there.
Linked link_phone(const Engine& engine) {
    Linked linked;
    auto phone = fake_phone::Phone::start(testing::small_phone(false));
    if (!phone) throw std::runtime_error(phone.error().message());
    linked.phone = std::move(*phone);
    auto connection = session::connect(linked.phone->address());
    if (!connection) throw std::runtime_error(connection.error().message());
    linked.session = connection->session;
    linked.reader = std::move(connection->reader);
    engine.session->put(linked.session);
    // Once the phone has the Hello, the link is known to work on both sides. Later checks for a
    // disconnect therefore start from a connection that was really up.
    if (!linked.phone->wait_for(MessageType::hello, 30s)) throw std::runtime_error("the phone got no Hello");
    return linked;
}

// Proves the connection still works: a keyframe request reaches the phone.
bool still_linked(Linked& linked) {
    // A successful send is not enough, since TCP accepts data into a local buffer even when the
    // other side will not read it. The phone's receipt is the actual proof.
    if (!session::request_keyframe(*linked.session)) return false;
    return linked.phone->wait_for(MessageType::request_keyframe, 30s).has_value();
}

TEST(EngineOps, ApplySettingsMarksTheOutputAndEndsTheSessionOnlyForOutputKeys) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        bool output_changed;
    };
    // The first five rows change keys the output does not depend on. The last five change keys it
    // is built from, so the worker must rebuild it and the session must end.
    const Case cases[] = {
        {"effects", [](Settings& s) { s.effects.brightness = 0.5f; }, false},
        {"auto_connect", [](Settings& s) { s.auto_connect = !s.auto_connect; }, false},
        {"capture_format", [](Settings& s) { s.capture_format = CaptureFormat::mkv; }, false},
        {"scenes", [](Settings& s) { s.scenes[3] = default_scene(); }, false},
        {"last_phone and close_to_tray", [](Settings& s) { s.last_phone = "Desk"; s.close_to_tray = false; }, false},
        {"device", [](Settings& s) { s.device = "/dev/video11"; }, true},
        {"hw_decode", [](Settings& s) { s.hw_decode = !s.hw_decode; }, true},
        {"width", [](Settings& s) { s.width = 1280; }, true},
        {"height", [](Settings& s) { s.height = 720; }, true},
        {"fps", [](Settings& s) { s.fps = 60; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folders, engine and phone: a mark left on the output or an ended
        // session would otherwise decide the result of the next row.
        EngineFolders folders;
        const Engine engine = testing::idle_engine(folders.settings());
        Linked linked = link_phone(engine);

        Settings next = folders.settings();
        c.change(next);
        // saved() turns the ticket into the result of the write, so the file can be compared right
        // after it.
        EXPECT_TRUE(testing::saved(engine, engine::apply_settings(engine, next)));

        EXPECT_EQ(file_text(folders.settings_file()), format_settings(next)) << "the file holds the record passed in";
        // Copies the whole state under one lock, so the checks below see fields that belong
        // together.
        const EngineState state = engine.state->with([](EngineState& s) { return s; });
        EXPECT_EQ(state.settings, next);
        EXPECT_EQ(state.output_dirty, c.output_changed);
        EXPECT_EQ(engine.effects->effects(), effects::clamp(next.effects));
        // Both outcomes are proved at the phone's end: it either sees the connection drop or still
        // receives a message over it.
        if (c.output_changed) {
            EXPECT_TRUE(linked.phone->wait_disconnected(30s)) << "the session was not ended";
        } else {
            EXPECT_TRUE(still_linked(linked)) << "the session was ended";
        }
    }
}

TEST(EngineOps, ApplyingTheWindowsFieldsKeepsWhatChangedElsewhereSinceTheCopy) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> edit;
        bool output_changed;
    };
    const Case cases[] = {
        {"capture_format", [](Settings& s) { s.capture_format = CaptureFormat::mkv; }, false},
        {"captures_dir and mic", [](Settings& s) { s.captures_dir = "/tmp/x"; s.mic_auto = false; s.mic_gain_db = 6; }, false},
        {"auto_connect and close_to_tray", [](Settings& s) { s.auto_connect = !s.auto_connect; s.close_to_tray = false; }, false},
        {"fps", [](Settings& s) { s.fps = 60; }, true},
        {"device", [](Settings& s) { s.device = "/dev/video11"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFolders folders;
        const Engine engine = testing::idle_engine(folders.settings());
        Linked linked = link_phone(engine);

        // The window's copy, taken before a scene, a look and the guide
        // changed the engine's record.
        Settings window = folders.settings();
        // The edit goes into a copy that will be out of date by the time it is applied, as the
        // engine's own record is changed next.
        c.edit(window);
        Effects look;
        look.look = Look::vivid;
        EXPECT_TRUE(testing::saved(engine, engine::set_effects(engine, look, true)));
        EXPECT_TRUE(testing::saved(engine, engine::update_settings(engine, [](Settings& s) {
            s.scenes[3] = default_scene();
            s.onboarded = true;
            s.last_phone = "Desk";
        })));

        // Storing the whole copy, as apply_settings() does, would undo the look, the scene, the
        // guide flag and the last phone set just above. Only the fields the window edits may be
        // taken from it.
        EXPECT_TRUE(testing::saved(engine, engine::apply_settings_fields(engine, window)));

        // Built by making both sets of changes on a fresh record. They touch different fields, so
        // the order in which they are applied here makes no difference.
        Settings expected = folders.settings();
        c.edit(expected);
        expected.effects = look;
        expected.scenes[3] = default_scene();
        expected.onboarded = true;
        expected.last_phone = "Desk";
        const EngineState state = engine.state->with([](EngineState& s) { return s; });
        EXPECT_EQ(state.settings, expected);
        EXPECT_EQ(file_text(folders.settings_file()), format_settings(expected));
        // The mark depends on the window's edit alone; the effects, scene, guide and phone changes
        // made in between do not set it.
        EXPECT_EQ(state.output_dirty, c.output_changed);
        if (c.output_changed) {
            EXPECT_TRUE(linked.phone->wait_disconnected(30s)) << "the session was not ended";
        } else {
            EXPECT_TRUE(still_linked(linked)) << "the session was ended";
        }
    }
}

TEST(EngineOps, ApplySettingsKeepsTheEffectsAsGivenWhileTheTablesUseThemClamped) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());
    // Set beforehand because brightness is not an output key. Starting from false, the last check
    // could not tell a mark that was kept from one that was wrongly cleared, and a rebuild still
    // due would be lost.
    engine.state->with([](EngineState& s) { s.output_dirty = true; });

    Settings next = folders.settings();
    // Above the range on purpose. The record and the file must keep 3.0, while the tables work
    // with 1.0, the value after clamping.
    next.effects.brightness = 3.0f;
    EXPECT_TRUE(testing::saved(engine, engine::apply_settings(engine, next)));

    EXPECT_EQ(engine.state->with([](EngineState& s) { return s.settings.effects.brightness; }), 3.0f);
    EXPECT_EQ(file_text(folders.settings_file()), format_settings(next)) << "the file keeps 3 as well";
    EXPECT_EQ(engine.effects->effects().brightness, 1.0f);
    // Shows that the tables themselves were rebuilt and not just the stored effects: at full
    // brightness they can no longer pass a picture through unchanged.
    EXPECT_FALSE(engine.effects->tables()->identity);
    EXPECT_TRUE(engine.state->with([](EngineState& s) { return s.output_dirty; })) << "never cleared here";
}

TEST(EngineOps, SetEffectsStoresThemClampedAndSavesOnlyWhenAsked) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());
    Linked linked = link_phone(engine);

    Effects bright;
    bright.look = Look::warm;
    bright.brightness = 3.0f;
    // Unlike apply_settings(), this call clamps before storing: 3.0 becomes 1.0 in the record, in
    // the tables and in the file.
    EXPECT_TRUE(testing::saved(engine, engine::set_effects(engine, bright, true)));

    Effects expected = bright;
    expected.brightness = 1.0f;
    EXPECT_EQ(engine.state->with([](EngineState& s) { return s.settings.effects; }), expected);
    EXPECT_EQ(engine.effects->effects(), expected);
    EXPECT_EQ(load_settings().effects, expected);

    Effects cool;
    cool.look = Look::cool;
    cool.saturation = -2.0f;
    // With the last argument false, the record and the tables change but the file keeps the warm
    // look saved before. The ticket must still report success, although there was nothing to
    // write.
    EXPECT_TRUE(testing::saved(engine, engine::set_effects(engine, cool, false)));
    EXPECT_EQ(engine.state->with([](EngineState& s) { return s.settings.effects.look; }), Look::cool);
    EXPECT_EQ(engine.effects->effects().saturation, -1.0f);
    EXPECT_EQ(load_settings().effects, expected) << "not saved";

    // Effects are applied to the running output, so changing them must neither ask for a rebuild
    // nor drop the phone.
    EXPECT_FALSE(engine.state->with([](EngineState& s) { return s.output_dirty; }));
    EXPECT_TRUE(still_linked(linked));
}

TEST(EngineOps, UpdateSettingsAndRememberPhoneSaveTheWholeCopy) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());

    // Covers a scene added with its own name and a scene removed. The empty slot matters as much
    // as the filled one: it must not come back with a default scene when the file is loaded.
    EXPECT_TRUE(testing::saved(engine, engine::update_settings(engine, [](Settings& s) {
        s.scenes[3] = default_scene();
        s.scenes[3]->name = "Night";
        s.scenes[0].reset();
    })));
    // A second save through another operation. It has to carry the scene changes along, because
    // the file holds the whole record and not just the field that changed.
    EXPECT_TRUE(testing::saved(engine, engine::remember_phone(engine, "Kitchen")));

    const Settings copy = engine.state->with([](EngineState& s) { return s.settings; });
    ASSERT_TRUE(copy.scenes[3]);
    EXPECT_EQ(copy.scenes[3]->name, "Night");
    EXPECT_FALSE(copy.scenes[0]);
    EXPECT_EQ(copy.last_phone, "Kitchen");
    EXPECT_EQ(load_settings(), copy);
    EXPECT_FALSE(engine.state->with([](EngineState& s) { return s.output_dirty; }));
}

TEST(EngineOps, ConnectReplacesTheTargetClearsTheErrorAndEndsTheSessionEvenForTheSameTarget) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());
    const auto address = *net::SocketAddress::parse("127.0.0.1:7310");
    // Seeds the state with the very target that is asked for below, plus an error and a connecting
    // name left from an earlier attempt.
    engine.state->with([&](EngineState& s) {
        s.target = ConnectTarget::at(address);
        s.error = "Couldn't reach somewhere.";
        s.connecting = "Desk";
    });
    Linked linked = link_phone(engine);

    // By comparison alone the wish has not changed, so the worker would see no reason to act.
    // connect() has to end the session itself for a repeated request to lead to a new attempt.
    engine::connect(engine, ConnectTarget::at(address));

    const EngineState state = engine.state->with([](EngineState& s) { return s; });
    EXPECT_EQ(state.target, ConnectTarget::at(address));
    EXPECT_FALSE(state.error);
    // connect() leaves this name alone; it clears only the error.
    EXPECT_EQ(state.connecting, "Desk");
    EXPECT_TRUE(linked.phone->wait_disconnected(30s));

    // Without a session there is nothing to end.
    engine.session->clear();
    // The slot is empty now, but the wish must be stored all the same, here changing from an
    // address to a phone name.
    engine::connect(engine, ConnectTarget::named("Kitchen"));
    EXPECT_EQ(engine.state->with([](EngineState& s) { return s.target; }), ConnectTarget::named("Kitchen"));
}

TEST(EngineOps, SendsReachTheCurrentPhoneAndAFailedConfigureIsLogged) {
    testing::LogCapture logs("vantorel_receiver::session");
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());

    // No session: nothing is sent and nothing is logged.
    Configure zoom;
    zoom.zoom = 2.0;
    engine::send_configure(*engine.session, zoom);
    engine::request_keyframe(*engine.session);

    Linked linked = link_phone(engine);
    engine::send_configure(*engine.session, zoom);
    engine::request_keyframe(*engine.session);
    const auto configure = linked.phone->wait_for(MessageType::configure, 30s);
    ASSERT_TRUE(configure);
    // Only the field that was set is sent; the unset ones are left out of the JSON and not sent as
    // null or zero.
    EXPECT_EQ(configure->text(), R"({"zoom":2.0})");
    EXPECT_TRUE(linked.phone->wait_for(MessageType::request_keyframe, 30s));
    // Exactly one: the configure sent while no phone was linked was dropped, not queued for the
    // next session.
    EXPECT_EQ(linked.phone->received(MessageType::configure).size(), 1u);

    // A session whose socket is shut down: the send fails and says so.
    engine::kick_session(*engine.session);
    // The kick shuts the socket but leaves the session in the slot, so this send reaches the
    // failing socket instead of returning early as it does without a session.
    engine::send_configure(*engine.session, zoom);
    engine::request_keyframe(*engine.session);  // fails without a word
    ASSERT_TRUE(testing::wait_until([&] { return !logs.lines().empty(); }));
    const auto lines = logs.lines();
    // Two sends failed but just one line may appear, because the keyframe request fails silently.
    // The end of the line is the system's error text, so only its beginning is compared.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("warning: could not send settings to the phone: "));
}

TEST(EngineOps, StartRecordingNeedsAPhoneThatSentItsStreamFormat) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());

    auto none = engine::start_recording(engine);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no phone is connected");

    Linked linked = link_phone(engine);
    // The session exists, but nothing reads the phone's messages here, so its stream format stays
    // unset. The refusal must name that reason and not a missing phone.
    auto early = engine::start_recording(engine);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), "the video hasn't started yet");
    EXPECT_FALSE(capture::status(*engine.recorder));
    // The checks come before a file name is claimed, so a refused start leaves no empty file
    // behind.
    EXPECT_TRUE(std::filesystem::is_empty(folders.captures())) << "no file claimed";
}

TEST(EngineOps, SetCameraWithoutAnOutputOnlyStoresTheWish) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());
    // Reads both fields under one lock, so the pair cannot mix values from before and after a
    // change.
    const auto read = [&] { return engine.state->with([](EngineState& s) { return std::pair(s.camera, s.camera_stopped); }); };

    // No output was put into the slot, so there is nothing to stop: the status stays Starting
    // while the wish is kept for the output built later.
    engine::set_camera(engine, false);
    EXPECT_EQ(read(), std::pair(CameraStatus(CameraStatus::Starting), true));
    // Repeating the same wish must change nothing.
    engine::set_camera(engine, false);
    EXPECT_EQ(read(), std::pair(CameraStatus(CameraStatus::Starting), true));
    engine::set_camera(engine, true);
    EXPECT_EQ(read(), std::pair(CameraStatus(CameraStatus::Starting), false));
    // Any thread set_camera() may have started has to end before the engine and its folders go out
    // of scope.
    EXPECT_TRUE(engine.threads->wait_ended(std::chrono::steady_clock::now() + 30s));
}

TEST(EngineOps, SetCameraOnTheRunningOutputRegistersBuildsAndStops) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());
    ASSERT_TRUE(gst::init());
    // Built with OutputKind::None and without a camera, so a virtual output found later can only
    // come from set_camera().
    auto output = video::build_output(640, 360, 15, OutputKind::None, engine.effects, engine.frames);
    ASSERT_TRUE(output) << output.error().message();
    engine.output->put(*output);
    engine.state->with([](EngineState& s) { s.camera_applied = false; });  // as the worker built it
    const auto read = [&] { return engine.state->with([](EngineState& s) { return std::pair(s.camera, s.camera_stopped); }); };
    const auto has_virtual = [&] {
        // The camera thread may replace virtual_output while the test looks at it, so it is read
        // under its mutex.
        std::lock_guard lock((*output)->virtual_mutex);
        return (*output)->virtual_output.has_value();
    };
    // The camera thread does the work; the call itself returns at once.
    const auto settled = [&] { return engine.threads->wait_ended(std::chrono::steady_clock::now() + 30s); };

    // The camera library is not installed: Failed, no virtual-camera pipeline.
    engine::set_camera(engine, false);
    // Waiting after each call gives every step a settled state to check and keeps the camera
    // threads of two steps from overlapping.
    ASSERT_TRUE(settled());
    engine::set_camera(engine, true);
    ASSERT_TRUE(settled());
    EXPECT_EQ(read(), std::pair(CameraStatus(CameraStatus::Failed,
                                             "the Vantorel camera isn't installed on this PC (Class not registered "
                                             "(0x80040154))"),
                                false));
    EXPECT_FALSE(has_virtual());

    // Once it is, a later start works.
    folders.install_camera();
    // The wish is already to run, since the failed start left camera_stopped false. The call must
    // try again even so; skipping it as unchanged would leave the camera in Failed after it was
    // installed.
    engine::set_camera(engine, true);
    ASSERT_TRUE(settled());
    EXPECT_EQ(read(), std::pair(CameraStatus(CameraStatus::Ready, "Vantorel"), false));
    EXPECT_TRUE(has_virtual());

    engine::set_camera(engine, false);
    ASSERT_TRUE(settled());
    EXPECT_EQ(read(), std::pair(CameraStatus(CameraStatus::Stopped), true));
    // Stopping removes the virtual camera's pipeline as well as changing the status; the main
    // output stays in its slot.
    EXPECT_FALSE(has_virtual());
}

TEST(EngineOps, ARecordingStartedAsTheSessionEndsStopsAtOnce) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());
    Linked linked = link_phone(engine);
    // Filled in by hand, since nobody reads the phone's messages. Without it the start would be
    // refused for the missing stream format and the ended session would not be tested.
    linked.session->with_stored(
        [](SessionState& s) { s.stream_format = fake_phone::stream_format_of(fake_phone::default_state()); });

    // The session's runner marked it ended and stopped the recorder; the
    // slot still holds it for a moment.
    linked.session->mark_ended();
    // The slot is still filled, so looking there is not enough: the start must also notice the
    // ended mark. Otherwise the recorder would keep running with nobody left to stop it.
    auto started = engine::start_recording(engine);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "no phone is connected");
    EXPECT_FALSE(capture::status(*engine.recorder)) << "nothing records into the next session";
}

TEST(EngineOps, ASecondStartWhileRecordingClaimsNoFileAndMakesNoFolder) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());
    Linked linked = link_phone(engine);
    // A stream format is needed for the first start to go ahead.
    linked.session->with_stored(
        [](SessionState& s) { s.stream_format = fake_phone::stream_format_of(fake_phone::default_state()); });
    ASSERT_TRUE(engine::start_recording(engine));
    const auto recording = capture::status(*engine.recorder);
    ASSERT_TRUE(recording);

    // The captures folder changed meanwhile; the refused start leaves it
    // uncreated and the folder being recorded into as it was.
    testing::TempDir other;
    const auto fresh = other.path() / "new captures";
    // Changed directly in memory, so a second start that went ahead would use the new folder and
    // create it.
    engine.state->with([&](EngineState& s) { s.settings.captures_dir = fresh.string(); });
    // A default-made directory_iterator marks the end, so distance() counts the entries. A file
    // claimed by the refused start would show as one more.
    const auto before = std::distance(std::filesystem::directory_iterator(recording->path.parent_path()), {});
    auto again = engine::start_recording(engine);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "already recording");
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "the folder is made only for a start that goes ahead";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recording->path.parent_path()), {}), before);
    // The refusal must not disturb the running recording: it goes on into the same file.
    EXPECT_EQ(capture::status(*engine.recorder)->path, recording->path);

    // Stopping does not wait for the file to be completed, so the test waits for that before the
    // folders it lies in are removed.
    capture::stop(*engine.recorder);
    EXPECT_TRUE(capture::wait_finished(*engine.recorder, std::chrono::steady_clock::now() + 30s));
}

TEST(EngineOps, SavesEndWithTheNewestSettingsAndReportFailures) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());

    // Threads changing and saving at once: the file ends as memory is.
    std::vector<std::thread> threads;
    // Four threads make 40 changes each, 160 in all. Which of them comes last is left to chance,
    // so the file is compared with the record in memory and not with a fixed name.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // The ticket is dropped, so the calls do not wait for each other's writes.
                engine::remember_phone(engine, "Phone " + std::to_string(t) + "." + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Waits for the outstanding writes, whose tickets were dropped above. Without it the file
    // could be read while an older record is still in it.
    ASSERT_TRUE(engine::flush_settings(engine));
    const Settings memory = engine.state->with([](EngineState& s) { return s.settings; });
    EXPECT_EQ(file_text(folders.settings_file()), format_settings(memory));

    // A configuration folder that cannot exist: every saving operation says so.
    testing::TempDir elsewhere;
    // A folder cannot be made below a regular file, whoever runs the test. Taking away write
    // permission would not stop a test run as root.
    const auto blocker = elsewhere.path() / "file";
    std::ofstream(blocker) << "x";
    ::setenv("XDG_CONFIG_HOME", (blocker / "config").c_str(), 1);
    Settings next = memory;
    next.fps = 60;
    // Wrapped as functions so that the loop starts one change at a time and checks its ticket
    // before making the next.
    const std::function<engine::SaveTicket()> changes[] = {
        [&] { return engine::apply_settings(engine, next); },
        [&] { return engine::remember_phone(engine, "Desk"); },
        [&] { return engine::set_effects(engine, Effects{}, true); },
        [&] { return engine::update_settings(engine, [](Settings& s) { s.auto_connect = true; }); },
    };
    for (const auto& change : changes) {
        const Status result = testing::saved(engine, change());
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().message(), ::testing::StartsWith("could not save settings: "));
    }
    // A failed write does not roll the record back. The name set by the second change is still
    // there after the two that followed, which did not touch it.
    EXPECT_EQ(engine.state->with([](EngineState& s) { return s.settings.last_phone; }), "Desk") << "memory changes anyway";
}

// A burst of changes, as a held key on a slider or quick clicks make: each
// returns without waiting for the disk, and the saves coalesce into far
// fewer file replacements, the newest record last.
TEST(EngineOps, ABurstOfChangesCoalescesItsSaves) {
    EngineFolders folders;
    // Puts a settings file in place before the watcher is created, so this first write is not part
    // of the count.
    ASSERT_TRUE(save_settings(folders.settings()));
    const Engine engine = testing::idle_engine(folders.settings());
    testing::SettingsWrites writes(folders.settings_file());
    constexpr int kChanges = 400;
    // The tickets are ignored on purpose: waiting for each one would force a write per change and
    // leave nothing to coalesce.
    for (int i = 1; i <= kChanges; ++i) (void)engine::remember_phone(engine, "Phone " + std::to_string(i));
    ASSERT_TRUE(testing::wait_until([] { return load_settings().last_phone == "Phone 400"; }, 30s));
    // The bound is 400 / 4 = 100, so fewer than 100 replacements may serve the 400 changes. It is
    // checked once the newest name is on disk.
    EXPECT_LT(writes.count(), kChanges / 4);
}

TEST(EngineOps, StatusCopiesTheStateAndTheCurrentSession) {
    EngineFolders folders;
    const Engine engine = testing::idle_engine(folders.settings());

    const EngineStatus idle = engine::status(engine);
    EXPECT_EQ(idle.camera, CameraStatus(CameraStatus::Starting));
    EXPECT_EQ(idle.mic_error, "the phone's microphone is not available on this system yet");
    EXPECT_FALSE(idle.session);
    EXPECT_EQ(idle.settings, folders.settings());

    Linked linked = link_phone(engine);
    // Stores what the phone's messages would have brought, except for the state, which is left out
    // on purpose.
    linked.session->with_stored([](SessionState& s) {
        s.hello = fake_phone::default_hello("Desk");
        s.stream_format = fake_phone::stream_format_of(fake_phone::default_state());
        s.rtt_ms = 4.5;
    });
    // The counters are members of the session itself and are set directly, not through
    // with_stored().
    linked.session->frames_decoded = 7;
    linked.session->video_bytes = 1234;
    const EngineStatus live = engine::status(engine);
    ASSERT_TRUE(live.session);
    EXPECT_EQ(live.session->hello, fake_phone::default_hello("Desk"));
    EXPECT_EQ(live.session->stream_format, fake_phone::stream_format_of(fake_phone::default_state()));
    // A part that has not arrived must be shown as absent, even though the parts around it are
    // filled.
    EXPECT_FALSE(live.session->state);
    EXPECT_EQ(live.session->capabilities, Capabilities{});
    EXPECT_EQ(live.session->rtt_ms, 4.5);
    EXPECT_EQ(live.session->address, linked.phone->address());
    EXPECT_EQ(live.session->frames_decoded, 7u);
    EXPECT_EQ(live.session->video_bytes, 1234u);
}

// --- the worker's decisions ------------------------------------------------

PhoneEntry entry(std::string name, uint16_t port) { return {std::move(name), net::SocketAddress::v4_loopback(port)}; }

TEST(EngineTarget, ResolvesTheWishAgainstThePhoneList) {
    // Two names differ only in case, so a lookup that ignored case would return port 7002 for
    // "bravo" instead of 7003.
    const std::vector<PhoneEntry> phones = {entry("Alpha", 7001), entry("Bravo", 7002), entry("bravo", 7003)};
    const auto v6 = *net::SocketAddress::parse("[::1]:7310");
    struct Case {
        const char* name;
        ConnectTarget target;
        std::vector<PhoneEntry> phones;
        std::optional<std::string> last_phone;
        std::optional<std::string> expected;  // display name
    };
    // With Auto, a listed last phone wins; an unlisted one such as "Charlie" falls back to the
    // first entry, Alpha at 7001, and an empty list gives nothing. A named phone has no such
    // fallback. An address needs no list, and its text serves as the display name.
    const Case cases[] = {
        {"none", ConnectTarget::None, phones, "Alpha", std::nullopt},
        {"auto, last phone listed", ConnectTarget::Auto, phones, "bravo", "bravo"},
        {"auto, last phone not listed", ConnectTarget::Auto, phones, "Charlie", "Alpha"},
        {"auto, no last phone", ConnectTarget::Auto, phones, std::nullopt, "Alpha"},
        {"auto, empty list", ConnectTarget::Auto, {}, "Alpha", std::nullopt},
        {"phone listed", ConnectTarget::named("Bravo"), phones, std::nullopt, "Bravo"},
        {"phone by exact name only", ConnectTarget::named("BRAVO"), phones, std::nullopt, std::nullopt},
        {"address", ConnectTarget::at(v6), {}, std::nullopt, "[::1]:7310"},
    };
    for (const auto& c : cases) {
        const auto got = engine::resolve_target(c.target, c.phones, c.last_phone);
        // An ASSERT, because the lines below dereference both values: after it they are either
        // both set or both empty.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->name, *c.expected) << c.name;
        if (c.target.variant == ConnectTarget::Address) {
            EXPECT_EQ(got->address, v6) << c.name;
        } else {
            // The names in the list differ from each other, so the result's name leads to exactly
            // one entry, whose address it must carry.
            for (const auto& p : c.phones) {
                if (p.name == got->name) {
                    EXPECT_EQ(got->address, p.addr) << c.name;
                }
            }
        }
    }
}

TEST(EngineTarget, ChangedWhenTheVariantPhoneOrAddressDiffers) {
    const auto a = *net::SocketAddress::parse("127.0.0.1:7310");
    const auto b = *net::SocketAddress::parse("127.0.0.1:7311");
    auto scoped = *net::SocketAddress::parse("[fe80::1]:7310");
    auto scoped_other = scoped;
    // Writes straight into the stored address. The cast fits because the text parsed was IPv6, so
    // the bytes are a sockaddr_in6. The same link-local address with another scope id lies on
    // another interface and is a different destination.
    reinterpret_cast<sockaddr_in6*>(const_cast<sockaddr*>(scoped_other.data()))->sin6_scope_id = 3;
    // Copied from scoped, not from scoped_other, so that the flow info is the one field that
    // differs.
    auto flow_other = scoped;
    reinterpret_cast<sockaddr_in6*>(const_cast<sockaddr*>(flow_other.data()))->sin6_flowinfo = 9;
    struct Case {
        ConnectTarget before, now;
        bool changed;
    };
    // Covers the same variant with equal and with different contents, and changes between
    // variants. The last two rows differ in a single IPv6 field, which a comparison of address and
    // port alone would miss.
    const Case cases[] = {
        {ConnectTarget::None, ConnectTarget::None, false},
        {ConnectTarget::Auto, ConnectTarget::Auto, false},
        {ConnectTarget::Auto, ConnectTarget::None, true},
        {ConnectTarget::named("A"), ConnectTarget::named("A"), false},
        {ConnectTarget::named("A"), ConnectTarget::named("B"), true},
        {ConnectTarget::named("A"), ConnectTarget::Auto, true},
        {ConnectTarget::at(a), ConnectTarget::at(a), false},
        {ConnectTarget::at(a), ConnectTarget::at(b), true},
        {ConnectTarget::at(scoped), ConnectTarget::at(scoped_other), true},
        {ConnectTarget::at(scoped), ConnectTarget::at(flow_other), true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(engine::target_changed(cases[i].before, cases[i].now), cases[i].changed) << "case " << i;
    }
}

TEST(EngineTarget, UnreachableTextNamesThePhoneSafely) {
    EXPECT_EQ(engine::unreachable_text("Desk"),
              "Couldn't reach Desk. Make sure Vantorel is open on the phone and both are on the same Wi-Fi.");
    // A name may hold control characters. The line break must come out as a backslash and an n, so
    // that the message stays on one line.
    EXPECT_EQ(engine::unreachable_text("a\nb"),
              "Couldn't reach a\\nb. Make sure Vantorel is open on the phone and both are on the same Wi-Fi.");
}

}  // namespace
}  // namespace vantorel
