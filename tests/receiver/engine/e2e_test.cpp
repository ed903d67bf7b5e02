// A real engine (discovery, worker, output, virtual camera) against the phone
// simulator, connected by address. Each test runs in a child with its own
// network namespace (the engine browses by mDNS) and its own /dev/shm (the
// frame section under its real name).
#include "tests/support/engine.hpp"
#include "tests/support/isolated.hpp"
#include "tests/support/log_capture.hpp"

#include "frame_section/layout.hpp"
#include "platform/section/section.hpp"
#include "tests/support/section_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::EngineFolders;
using testing::wait_status;

using testing::kChildLimit;
// The whole status text the engine must show while install_camera() has not run. It is compared
// for equality, wording and error code included, so a change to the engine's text has to be
// repeated here and in ops_test.cpp, which spells it out again.
const char* const kNotInstalled = "the Vantorel camera isn't installed on this PC (Class not registered (0x80040154))";

// The camera library's part: the section under its real name, tagged.
class CameraLibrarySection {
public:
    // Failures throw because gtest's ASSERT macros cannot be used in a constructor. The handle and
    // the view are moved into the members once both steps have worked, so a half-built object is
    // never left behind.
    CameraLibrarySection() {
        auto handle = section::create(wincam::kSectionName, wincam::kSectionSize);
        if (!handle) throw std::runtime_error(handle.error().message());
        auto view = section::map(*handle);
        if (!view) throw std::runtime_error(view.error().message());
        handle_ = std::move(*handle);
        view_ = std::move(*view);
        // header() reads view_, so the tag can be written only after the move above. The release
        // store means that whoever loads the magic with acquire order also sees what this thread
        // wrote before it.
        std::atomic_ref<uint32_t>(header()->magic).store(wincam::kMagic, std::memory_order_release);
    }
    wincam::SectionHeader* header() const { return static_cast<wincam::SectionHeader*>(view_.data()); }

    // Waits for a fresh frame of the size.
    bool wait_frame(uint32_t width, uint32_t height) const {
        // Polls into one reused frame. A frame of another size counts as not yet, not as a
        // failure, so after a resize the old picture may still be there while the new one is on
        // its way.
        testing::ReadFrame frame;
        return testing::wait_until([&] {
            return testing::read_latest(header(), frame) == testing::ReadOutcome::frame && frame.width == width &&
                   frame.height == height;
        });
    }

private:
    // Declared before view_, so destroyed after it: the mapping goes first, then the handle it was
    // made from.
    section::Handle handle_;
    section::View view_;
};

// True once every part the first test reads has arrived: hello, state, stream format, a round-trip
// time and one decoded frame. s.session is tested first, which makes the later dereferences valid;
// with no session the result is simply false.
bool streaming(const EngineStatus& s) {
    return s.session && s.session->hello && s.session->state && s.session->stream_format && s.session->rtt_ms &&
           s.session->frames_decoded > 0;
}

TEST(EngineEndToEnd, ConnectsByAddressShowsThePhoneAndFeedsTheVirtualCamera) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    EngineFolders folders;
    folders.install_camera();
    const CameraLibrarySection section;
    auto phone = fake_phone::Phone::start(testing::small_phone(true));
    ASSERT_TRUE(phone) << phone.error().message();
    const net::SocketAddress address = (*phone)->address();

    const Engine engine = engine::start(folders.settings());

    testing::StopAtEnd stop(engine);
    // Waits for the camera to leave Starting, whatever comes next. A camera that failed is then
    // reported at once with its text by the check below, instead of as a wait that ran out.
    auto ready = wait_status(engine, [](const EngineStatus& s) { return s.camera.variant != CameraStatus::Starting; });
    EXPECT_EQ(ready.status.camera, CameraStatus(CameraStatus::Ready, "Vantorel")) << testing::describe(ready.status);
    EXPECT_FALSE(ready.status.session) << "nothing is connected without a target";
    EXPECT_TRUE(section.wait_frame(640, 360)) << "the idle picture reaches the section";

    engine::connect(engine, ConnectTarget::at(address));
    auto live = wait_status(engine, streaming);
    // Must be an ASSERT: the checks below dereference the session and its optional parts, which
    // are known to be filled only if the predicate held.
    ASSERT_TRUE(live.held) << testing::describe(live.status);
    const EngineStatus& s = live.status;
    EXPECT_EQ(s.target, ConnectTarget::at(address));
    EXPECT_EQ(s.connecting, address.to_string());
    EXPECT_FALSE(s.error);
    // The microphone text is a field of its own and is present even in a healthy session, which is
    // why s.error can be empty at the same time.
    EXPECT_EQ(s.mic_error, "the phone's microphone is not available on this system yet");
    EXPECT_EQ(s.session->hello->name, "Fake Phone");
    EXPECT_EQ(s.session->state->width, 640u);
    EXPECT_EQ(s.session->stream_format->codec, "h264");
    EXPECT_TRUE(s.session->capabilities.audio);
    EXPECT_EQ(s.session->address, address);
    EXPECT_GE(*s.session->rtt_ms, 0.0);
    EXPECT_GT(s.session->video_bytes, 0u);
    EXPECT_TRUE((*phone)->wait_for(MessageType::ping, 30s));
    // streaming() is content with a single decoded frame. More than 30 shows that decoding goes on
    // after the first picture.
    EXPECT_TRUE(wait_status(engine, [](const EngineStatus& st) {
                    return st.session && st.session->frames_decoded > 30;
                }).held)
        << "the counters move";

    // A new size: the session ends, the output is rebuilt, the phone is
    // connected again at once and the section carries the new size.
    Settings smaller = folders.settings();
    smaller.width = 320;
    smaller.height = 240;
    EXPECT_TRUE(testing::saved(engine, engine::apply_settings(engine, smaller)));
    EXPECT_TRUE(section.wait_frame(320, 240));
    // streaming() alone could still be satisfied by the old session, so the phone's own connection
    // count has to reach 2 as well. Using at least 2 allows for a further reconnect during the
    // change.
    auto again = wait_status(engine, [&](const EngineStatus& st) { return (*phone)->connections() >= 2 && streaming(st); });
    EXPECT_TRUE(again.held) << testing::describe(again.status);
    EXPECT_FALSE(again.status.error) << "a change of settings is no failure";
    EXPECT_EQ(again.status.camera, CameraStatus(CameraStatus::Ready, "Vantorel"));

    // The camera follows the wish on a thread of its own.
    engine::set_camera(engine, false);
    // set_camera() returns before the work is done, so the result is waited for. Stopping is
    // confirmed before the next start is asked for, which keeps the two changes from running into
    // each other.
    EXPECT_TRUE(wait_status(engine, [](const EngineStatus& st) { return st.camera == CameraStatus(CameraStatus::Stopped); }).held);
    engine::set_camera(engine, true);
    EXPECT_TRUE(wait_status(engine, [](const EngineStatus& st) {
                    return st.camera == CameraStatus(CameraStatus::Ready, "Vantorel");
                }).held);
    EXPECT_TRUE(section.wait_frame(320, 240));

    // Stopped explicitly so that the result of the shutdown is checked too.
    EXPECT_TRUE(stop.stop());
}

TEST(EngineEndToEnd, WithoutTheCameraLibraryTheOutputRunsWithoutTheVirtualCamera) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    EngineFolders folders;
    auto phone = fake_phone::Phone::start(testing::small_phone(true));
    ASSERT_TRUE(phone) << phone.error().message();

    const Engine engine = engine::start(folders.settings());

    testing::StopAtEnd stop(engine);
    // install_camera() was not called here, so the camera has to end in Failed while the rest of
    // the output keeps working.
    auto failed = wait_status(engine, [](const EngineStatus& s) { return s.camera.variant != CameraStatus::Starting; });
    EXPECT_EQ(failed.status.camera, CameraStatus(CameraStatus::Failed, kNotInstalled));

    // The session runs all the same, and its frames reach the preview.
    engine::connect(engine, ConnectTarget::at((*phone)->address()));
    EXPECT_TRUE(wait_status(engine, streaming).held);
    EXPECT_TRUE(testing::wait_until([&] { return video::latest_preview(*engine.frames) != nullptr; }));
    EXPECT_TRUE(stop.stop());
}

TEST(EngineEndToEnd, AFailedOutputBuildIsShownAndNoPhoneIsTriedUntilABuildWorks) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    EngineFolders folders;
    auto phone = fake_phone::Phone::start(testing::small_phone(false));
    ASSERT_TRUE(phone) << phone.error().message();
    Settings broken = folders.settings();
    // Width 0 is outside the accepted range of 1 to 8192, while the height stays at 360. That is
    // where the 0x360 in the expected text comes from.
    broken.width = 0;
    const Engine engine = engine::start(broken);
    testing::StopAtEnd stop(engine);
    engine::connect(engine, ConnectTarget::at((*phone)->address()));

    const std::string text =
        "could not start the virtual camera: picture size 0x360 is out of range (1 to 8192 pixels a side)";
    // connect() clears the error, so a text seen here was set after that call and is not a
    // leftover from the first attempt.
    auto failed = wait_status(engine, [&](const EngineStatus& s) { return s.error == text; });
    EXPECT_TRUE(failed.held) << testing::describe(failed.status);
    EXPECT_EQ(failed.status.camera, CameraStatus(CameraStatus::Starting)) << "kept after a failed build";
    // This negative check takes the full 3 seconds when it passes, and proves the absence of a
    // connection only for that time.
    EXPECT_FALSE((*phone)->wait_connected(3s)) << "no phone is tried without an output";

    // There is no second connect(): the target given before the failed build must still stand and
    // be used as soon as an output exists.
    EXPECT_TRUE(testing::saved(engine, engine::apply_settings(engine, folders.settings())));
    auto built = wait_status(engine, [](const EngineStatus& s) { return s.session && s.session->hello; });
    EXPECT_TRUE(built.held) << testing::describe(built.status);
    EXPECT_EQ(built.status.camera, CameraStatus(CameraStatus::Failed, kNotInstalled));
    EXPECT_FALSE(built.status.error);
    EXPECT_TRUE(stop.stop());
}

TEST(EngineEndToEnd, RecordsTheSessionIntoAFileThatPlays) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    EngineFolders folders;
    auto phone = fake_phone::Phone::start(testing::small_phone(true));
    ASSERT_TRUE(phone) << phone.error().message();
    const Engine engine = engine::start(folders.settings());
    testing::StopAtEnd stop(engine);

    // Asked for before any connect(), so the refusal comes from the missing session.
    auto none = engine::start_recording(engine);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no phone is connected");

    engine::connect(engine, ConnectTarget::at((*phone)->address()));
    ASSERT_TRUE(wait_status(engine, streaming).held);
    (*phone)->clear_received();
    auto started = engine::start_recording(engine);
    ASSERT_TRUE(started) << started.error().message();
    // clear_received() dropped the earlier messages, so this request was made after it. A new file
    // needs a keyframe to begin with, since other frames cannot be decoded without the ones before
    // them.
    EXPECT_TRUE((*phone)->wait_for(MessageType::request_keyframe, 30s)) << "the recording asks for a keyframe";
    const auto recording = capture::status(*engine.recorder);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->path.parent_path(), folders.captures());
    EXPECT_EQ(recording->path.extension(), ".mp4");

    // Counted from the current value, because frames decoded before the recording started say
    // nothing about it. With 12 decoded so far, the wait ends at 42.
    const uint64_t from = engine::status(engine).session->frames_decoded;
    ASSERT_TRUE(wait_status(engine, [&](const EngineStatus& s) {
                    return s.session && s.session->frames_decoded >= from + 30;
                }).held);
    capture::stop(*engine.recorder);
    // stop() does not hand back the finished file; the file is inspected only after the recorder
    // reports it as finished.
    const auto saved = testing::wait_finished(*engine.recorder);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], recording->path);
    const auto report = testing::inspect(saved[0]);
    EXPECT_EQ(report.error, "");
    // count() guards at(), which throws for a missing key: a file without video counts as 0 and
    // fails the check. The bound lies well below the 30 frames waited for.
    EXPECT_GT(report.decoded.count("video") ? report.decoded.at("video").buffers : 0, 10u);
    EXPECT_EQ(report.decoded.count("audio"), 1u) << "the phone has a microphone: the file has sound";
    EXPECT_TRUE(stop.stop());
}

TEST(EngineEndToEnd, ALostPhoneLeavesTheTextAndIsConnectedAgainWhenItIsBack) {
    VANTOREL_RUN_ISOLATED(kChildLimit);
    // Set up before the engine starts, so that no line of the run is missed.
    testing::LogCapture logs("vantorel_receiver::engine");
    EngineFolders folders;
    auto options = testing::small_phone(false);
    auto started = fake_phone::Phone::start(options);
    ASSERT_TRUE(started) << started.error().message();
    std::unique_ptr<fake_phone::Phone> phone = std::move(*started);
    // Kept as a copy because the phone object is destroyed below, while its address is needed for
    // the expected text and for the restart.
    const net::SocketAddress address = phone->address();
    const Engine engine = engine::start(folders.settings());
    testing::StopAtEnd stop(engine);

    engine::connect(engine, ConnectTarget::at(address));
    ASSERT_TRUE(wait_status(engine, [](const EngineStatus& s) { return s.session && s.session->hello; }).held);

    phone.reset();  // the phone app is gone
    const std::string text = engine::unreachable_text(address.to_string());
    auto lost = wait_status(engine, [&](const EngineStatus& s) { return s.error == text && !s.session; });
    EXPECT_TRUE(lost.held) << testing::describe(lost.status);
    // The log line may come after the status change, so it is polled for. The count must be
    // exactly 1: a repeat for the same loss would break it.
    EXPECT_TRUE(testing::wait_until([&] { return logs.count("warning: phone disconnected") == 1; }));

    // The engine's target is a fixed address, so the restarted phone has to listen at the same one
    // to be found again.
    options.listen_at = address;
    auto restarted = fake_phone::Phone::start(options);
    ASSERT_TRUE(restarted) << restarted.error().message();
    // Again without a new connect(): the engine has to return by itself and drop the error text
    // once the phone answers.
    auto back = wait_status(engine, [](const EngineStatus& s) { return s.session && s.session->hello && !s.error; });
    EXPECT_TRUE(back.held) << testing::describe(back.status);
    EXPECT_EQ(back.status.connecting, address.to_string());
    EXPECT_TRUE(stop.stop());
}

}  // namespace
}  // namespace vantorel
