// The strip against a real engine and the phone simulator (inside the
// isolated child, as the engine browses by mDNS): recording, snapshots with
// the look applied, and a scene chip's Configure at the phone.
#include "apps/window/strip/strip.hpp"
#include "receiver/phone/messages.hpp"
#include "receiver/pictures/pictures.hpp"
#include "tests/apps/window/strip_frames.hpp"
#include "tests/support/isolated.hpp"
#include "tools/fake_phone/phone.hpp"
#include "tools/fake_phone/phone_messages.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StripFrames;
using theme::Role;

// Drives the capture strip while a real engine talks to a simulated phone, so a click is followed
// through to a file on disk or a message at the phone. Each test calls start, which brings up the
// phone and then the application, and then connect, which draws frames until video flows. After
// that the test clicks items found in the last drawn frame and reads the result from the notice,
// the recorder, the capture folder or the phone. With a real engine the harness also runs on the
// real clock, so the waits last real time.
class StripPhone : public StripFrames {
protected:
    void start(Settings settings) {
        auto started = fake_phone::Phone::start(testing::small_phone(true));
        ASSERT_TRUE(started) << started.error().message();
        phone = std::move(*started);
        make(std::move(settings), true);
        stop_engine = std::make_unique<testing::StopAtEnd>(app->engine);
    }
    void connect() {
        engine::connect(app->engine, ConnectTarget::at(phone->address()));
        // Video bytes alone are not enough: the session must also have a state before the tests go
        // on. Frames keep being drawn during the wait, for up to 60 s.
        ASSERT_TRUE(frames_until([&] {
            const auto st = engine::status(app->engine);
            return st.session && st.session->video_bytes > 0 && st.session->state;
        }, 60s)) << testing::describe(engine::status(app->engine));
        session.reset();  // the engine's own status from here
    }

    // Members go in reverse order and before those of the base class, so stop_engine is destroyed
    // first, while both the phone and the application that owns the engine still exist.
    std::unique_ptr<fake_phone::Phone> phone;
    std::unique_ptr<testing::StopAtEnd> stop_engine;
};

TEST_F(StripPhone, RecordThenStopGivesAPlayableTileAndASnapshotTakesTheLook) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    Settings s = folders.settings();
    s.effects.look = Look::black_white;
    start(s);
    frames(2);
    EXPECT_FALSE(h->ui().find("Record", Role::button).enabled);
    connect();
    frames(1);
    ASSERT_TRUE(h->ui().find("Record", Role::button).enabled);
    click(h->ui().find("Record", Role::button).rect);
    ASSERT_FALSE(notice()) << notice()->text;
    frame();  // the click came after this frame's button
    EXPECT_TRUE(h->ui().has("Stop recording", Role::button));
    // The clock is real here, so a slow frame may already show the first full second.
    EXPECT_TRUE(h->ui().has("Stop  00:00") || h->ui().has("Stop  00:01"));
    const auto recording = capture::status(*app->engine.recorder);
    ASSERT_TRUE(recording);
    // About two seconds of video.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        frame();
        std::this_thread::sleep_for(20ms);
    }
    click(h->ui().find("Stop recording", Role::button).rect);
    frame();
    EXPECT_TRUE(h->ui().has("Record", Role::button));
    ASSERT_TRUE(frames_until([&] {
        const auto& st = app->strip_state;
        const auto t = st.thumbs.find(recording->path);
        return t != st.thumbs.end() && t->second.kind == ThumbState::Loaded;
    }, 60s)) << "the recording's tile gets its first picture";
    EXPECT_TRUE(h->ui().has("Open " + recording->path.filename().string(), Role::button));

    click(h->ui().find("Take snapshot", Role::button).rect);
    ASSERT_TRUE(frames_until([&] { return notice().has_value(); }));
    ASSERT_FALSE(notice()->error) << notice()->text;
    EXPECT_TRUE(notice()->text.starts_with("Snapshot saved: Vantorel ")) << notice()->text;
    const std::string name = notice()->text.substr(std::string("Snapshot saved: ").size());
    const fs::path file = folders.captures() / name;
    auto bytes = pictures::read_file(file, 64 << 20);
    ASSERT_TRUE(bytes);
    auto picture = pictures::decode_jpeg(*bytes);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, s.width);
    EXPECT_EQ(picture->height, s.height);
    int most = 0;
    // Looks at one pixel in 101, four bytes each. As 101 divides no usual picture width, the
    // samples drift across the columns instead of staying in one. Grey means equal red, green and
    // blue; the small allowance is for JPEG's lossy colour conversion.
    for (size_t i = 0; i < picture->rgba.size(); i += 4 * 101) {
        const int r = picture->rgba[i], g = picture->rgba[i + 1], b = picture->rgba[i + 2];
        most = std::max({most, std::abs(r - g), std::abs(g - b), std::abs(r - b)});
    }
    EXPECT_LE(most, 6) << "black and white";
    frame();
    EXPECT_TRUE(h->ui().has("Open " + name, Role::button));
}

TEST_F(StripPhone, ASceneChipSendsTheFittedConfigure) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    start(folders.settings());
    connect();
    // Connecting may have sent a Configure already; dropping it makes sure the wait below is met
    // by the chip's own.
    phone->clear_received();
    // An edit still waiting when the chip is clicked must lose to the scene: the end of the test
    // expects no pending effects and the look vivid, not fade.
    app->pending_effects = Effects{Look::fade};
    frames(2);
    click(h->ui().find("Scene Streaming", Role::radio).rect);
    const auto received = phone->wait_for(MessageType::configure, 30000ms);
    ASSERT_TRUE(received);
    auto configure = fake_phone::read_configure(received->text());
    ASSERT_TRUE(configure) << configure.error().message();
    Configure want;
    want.camera = "back-wide";
    want.width = 1920;
    want.height = 1080;
    want.fps = 60;
    want.codec = "h264";
    want.bitrate = 12'000'000;
    want.zoom = 1.0;
    want.torch = false;
    want.stabilization = true;
    want.mirror = false;
    EXPECT_EQ(*configure, want) << received->text();
    EXPECT_FALSE(app->pending_effects);
    EXPECT_EQ(engine::status(app->engine).settings.effects.look, Look::vivid);
}

TEST_F(StripPhone, RecordingIntoAFileWhereAFolderBelongsSaysWhy) {
    VANTOREL_RUN_ISOLATED(testing::kChildLimit);
    Settings s = folders.settings();
    std::ofstream(folders.captures() / "file") << "x";
    // A regular file stands in the middle of the path, so creating the folder fails with ENOTDIR,
    // which is error 20 on Linux.
    s.captures_dir = (folders.captures() / "file" / "videos").string();
    start(s);
    connect();
    frames(1);
    click(h->ui().find("Record", Role::button).rect);
    ASSERT_TRUE(notice());
    EXPECT_TRUE(notice()->error);
    EXPECT_EQ(notice()->text,
              "Couldn't start recording: creating " + *s.captures_dir + ": Not a directory (os error 20)");
    EXPECT_FALSE(capture::status(*app->engine.recorder));
}

}  // namespace
}  // namespace vantorel
