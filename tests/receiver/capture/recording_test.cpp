// Recordings made from the simulator's real H.264/HEVC and sound, read back
// with GStreamer.
#include "core/thread.hpp"
#include "receiver/capture/files.hpp"
#include "receiver/capture/recorder.hpp"
#include "receiver/media/gst.hpp"
#include "tests/support/child_output.hpp"
#include "tests/support/encoded_units.hpp"
#include "tests/support/recording_check.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace vantorel {

// Test names show the container, not its bytes.
void PrintTo(CaptureFormat format, std::ostream* os) { *os << capture::extension(format); }

namespace {

namespace fs = std::filesystem;
using testing::encode;
using testing::inspect;
using testing::TempDir;

StreamFormat make_format(std::string codec, uint32_t rotation = 90, bool mirror = false) {
    return StreamFormat{std::move(codec), 640, 360, 30, rotation, mirror};
}

double seconds(GstClockTime t) { return static_cast<double>(t) / GST_SECOND; }

struct RecordingCase {
    const char* codec;
    CaptureFormat container;
    bool tone;  // the phone sends sound; without it the track is silence
    const char* video_caps;
};

void PrintTo(const RecordingCase& c, std::ostream* os) {
    *os << c.codec << " in " << capture::extension(c.container) << (c.tone ? " with sound" : " with silence");
}

class Recording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(Recording, ThreeSecondsPlayBackWithSound) {
    const auto& c = GetParam();
    const auto units = encode(c.codec, 90);  // 3 s at 30 fps
    ASSERT_EQ(units.size(), 90u);
    TempDir tmp;
    Recorder recorder;
    auto path = capture::file_name(tmp.path() / "clips", capture::extension(c.container));
    ASSERT_TRUE(path) << path.error().message();
    ASSERT_TRUE(capture::start(recorder, *path, make_format(c.codec), true, c.container));
    ASSERT_TRUE(capture::status(recorder));
    EXPECT_EQ(capture::status(recorder)->path, *path);

    fake_phone::AudioTone tone;
    testing::feed(recorder, units, c.tone ? &tone : nullptr);
    capture::stop(recorder);
    EXPECT_FALSE(capture::status(recorder));
    EXPECT_EQ(testing::wait_finished(recorder), std::vector<fs::path>{*path});
    EXPECT_FALSE(capture::take_notice(recorder));  // no reason, nothing to tell

    auto report = inspect(*path);
    EXPECT_EQ(report.error, "");
    ASSERT_EQ(report.decoded.count("video"), 1u);
    ASSERT_EQ(report.decoded.count("audio"), 1u);
    EXPECT_NEAR(seconds(report.decoded.at("video").end), 3.0, 0.2);
    EXPECT_NEAR(seconds(report.decoded.at("audio").end), 3.0, 0.2);
    EXPECT_NEAR(seconds(report.duration), 3.0, 0.2);
    EXPECT_EQ(report.decoded.at("video").buffers, 90u);
    EXPECT_EQ(report.stream_caps, (std::vector<std::string>{c.video_caps, "audio/mpeg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Recording,
    ::testing::Values(RecordingCase{"h264", CaptureFormat::mp4, true, "video/x-h264"},
                      RecordingCase{"h264", CaptureFormat::mkv, true, "video/x-h264"},
                      RecordingCase{"hevc", CaptureFormat::mp4, true, "video/x-h265"},
                      RecordingCase{"hevc", CaptureFormat::mkv, false, "video/x-h265"},
                      RecordingCase{"h264", CaptureFormat::mp4, false, "video/x-h264"}),
    [](const auto& info) {
        return std::string(info.param.codec) + "_" + std::string(capture::extension(info.param.container)) +
               (info.param.tone ? "_tone" : "_silence");
    });

// As a phone sends it: the first keyframe comes a while after the start and
// the rest at the frame rate, so the muxer runs in live mode.
TEST(RecordingOrientation, Mp4FilesCarryTheStreamOrientation) {
    const auto units = encode("h264", 15);
    const std::pair<StreamFormat, std::string> cases[] = {
        {make_format("h264", 90), "rotate-90"},
        {make_format("h264", 180), "rotate-180"},
        {make_format("h264", 270), "rotate-270"},
        {make_format("h264", 450), "rotate-90"},
        {make_format("h264", 0, true), "flip-rotate-0"},
        // Turned and then mirrored is the transpose, as the decoder's
        // upper-left-diagonal flip shows it; qtdemux names that matrix
        // flip-rotate-270.
        {make_format("h264", 90, true), "flip-rotate-270"},
    };
    for (const auto& [format, tag] : cases) {
        TempDir tmp;
        Recorder recorder;
        auto path = capture::file_name(tmp.path(), "mp4");
        ASSERT_TRUE(path);
        ASSERT_TRUE(capture::start(recorder, *path, format, false, CaptureFormat::mp4));
        testing::feed(recorder, units, nullptr);
        capture::stop(recorder);
        ASSERT_EQ(testing::wait_finished(recorder), std::vector<fs::path>{*path}) << tag;
        const auto report = inspect(*path);
        EXPECT_EQ(report.error, "") << tag;
        EXPECT_EQ(report.orientation, tag);
        EXPECT_EQ(report.decoded.at("video").buffers, 15u) << tag;
    }
}

TEST(RecordingLive, RealTimeAfterWaitingForTheKeyframe) {
    const auto units = encode("h264", 90);
    ASSERT_EQ(units.size(), 90u);
    TempDir tmp;
    Recorder recorder;
    const fs::path path = tmp.path() / "live.mp4";
    ASSERT_TRUE(capture::start(recorder, path, make_format("h264"), true, CaptureFormat::mp4));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    fake_phone::AudioTone tone;
    testing::feed(recorder, units, &tone, {.real_time = true});
    capture::stop(recorder);
    EXPECT_EQ(testing::wait_finished(recorder), std::vector<fs::path>{path});
    auto report = inspect(path);
    EXPECT_EQ(report.error, "");
    EXPECT_NEAR(seconds(report.decoded["video"].end), 3.0, 0.2);
    EXPECT_NEAR(seconds(report.decoded["audio"].end), 3.0, 0.2);
}

// A pause longer than any silence fill: the sound track keeps a gap in its
// timestamps and stays beside the video.
TEST(RecordingPause, LongPauseKeepsSoundInStep) {
    const auto units = encode("h264", 60);
    ASSERT_EQ(units.size(), 60u);
    for (const auto container : {CaptureFormat::mp4, CaptureFormat::mkv}) {
        SCOPED_TRACE(capture::extension(container));
        TempDir tmp;
        Recorder recorder;
        const fs::path path = tmp.path() / ("pause." + std::string(capture::extension(container)));
        ASSERT_TRUE(capture::start(recorder, path, make_format("h264"), true, container));
        fake_phone::AudioTone tone;
        testing::feed(recorder, units, &tone, {.pause_before = 30, .pause = std::chrono::seconds(15)});
        capture::stop(recorder);
        EXPECT_EQ(testing::wait_finished(recorder), std::vector<fs::path>{path});
        auto report = inspect(path);
        EXPECT_EQ(report.error, "");
        EXPECT_NEAR(seconds(report.decoded["video"].end), 17.0, 0.2);
        EXPECT_NEAR(seconds(report.decoded["audio"].end), 17.0, 0.2);
        // About 2 s of sound, not 17 s of it: the pause was not filled.
        EXPECT_LT(report.decoded["audio"].buffers, 150u);
    }
}

TEST(RecordingLifecycle, StopBeforeFirstKeyframeLeavesNoFile) {
    const auto units = encode("h264", 6);
    ASSERT_EQ(units.size(), 6u);
    TempDir tmp;
    fs::path path;
    {
        Recorder recorder;
        auto claimed = capture::file_name(tmp.path(), "mp4");
        ASSERT_TRUE(claimed);
        path = *claimed;
        ASSERT_TRUE(capture::start(recorder, path, make_format("h264"), true, CaptureFormat::mp4));
        // Only the frames after the keyframe: none of them may start the file.
        const std::vector<fake_phone::AccessUnit> deltas(units.begin() + 1, units.end());
        testing::feed(recorder, deltas, nullptr);
        // Waiting still counts as recording; the name claimed for the refused
        // start is given back.
        auto other = capture::file_name(tmp.path(), "mp4");
        ASSERT_TRUE(other);
        auto refused = capture::start(recorder, *other, make_format("h264"), true, CaptureFormat::mp4);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "already recording");
        EXPECT_FALSE(fs::exists(*other));
        EXPECT_EQ(capture::status(recorder)->path, path);
        capture::stop(recorder, "the phone disconnected");
        // The recorder waits for its finisher when it goes.
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(RecordingLifecycle, NoticeAfterStopWithReason) {
    const auto units = encode("h264", 30);
    TempDir tmp;
    Recorder recorder;
    auto path = capture::file_name(tmp.path(), "mkv");
    ASSERT_TRUE(path);
    ASSERT_TRUE(capture::start(recorder, *path, make_format("h264"), false, CaptureFormat::mkv));
    testing::feed(recorder, units, nullptr);
    capture::stop(recorder, "the video format changed");
    EXPECT_EQ(testing::wait_finished(recorder), std::vector<fs::path>{*path});
    EXPECT_EQ(capture::take_notice(recorder),
              "Recording stopped because the video format changed. Saved " + path->filename().string() + ".");
    EXPECT_FALSE(capture::take_notice(recorder));
    // Stopping an idle recorder does nothing.
    capture::stop(recorder, "the phone disconnected");
    EXPECT_FALSE(capture::take_notice(recorder));
    EXPECT_TRUE(capture::take_finished(recorder).empty());
}

// The end of the program: the running recording is finished and plays, and
// a start after it (a Record click on the way out) makes nothing.
TEST(RecordingLifecycle, CloseFinishesTheRecordingAndRefusesLaterStarts) {
    const auto units = encode("h264", 30);
    TempDir tmp;
    Recorder recorder;
    auto path = capture::file_name(tmp.path(), "mp4");
    ASSERT_TRUE(path);
    ASSERT_TRUE(capture::start(recorder, *path, make_format("h264"), false, CaptureFormat::mp4));
    testing::feed(recorder, units, nullptr);
    capture::close(recorder);
    EXPECT_FALSE(capture::status(recorder));

    auto later = capture::file_name(tmp.path(), "mp4");
    ASSERT_TRUE(later);
    auto refused = capture::start(recorder, *later, make_format("h264"), false, CaptureFormat::mp4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the program is ending");
    EXPECT_FALSE(capture::status(recorder));
    EXPECT_FALSE(fs::exists(*later));

    EXPECT_EQ(testing::wait_finished(recorder), std::vector<fs::path>{*path});
    EXPECT_EQ(inspect(*path).error, "");
}

TEST(RecordingLifecycle, FormatChangesThatStopTheRecording) {
    TempDir tmp;
    Recorder recorder;
    const StreamFormat base = make_format("h264", 90, false);
    EXPECT_FALSE(capture::format_changed(recorder, make_format("hevc")));  // idle
    ASSERT_TRUE(capture::start(recorder, tmp.path() / "a.mp4", base, false, CaptureFormat::mp4));
    struct Case {
        const char* what;
        StreamFormat format;
        bool changed;
    };
    const Case cases[] = {
        {"same", base, false},
        {"fps", StreamFormat{"h264", 640, 360, 60, 90, false}, false},
        {"rotation", StreamFormat{"h264", 640, 360, 30, 180, false}, true},
        {"mirror", StreamFormat{"h264", 640, 360, 30, 90, true}, true},
        {"width", StreamFormat{"h264", 1280, 360, 30, 90, false}, true},
        {"height", StreamFormat{"h264", 640, 720, 30, 90, false}, true},
        {"codec", StreamFormat{"hevc", 640, 360, 30, 90, false}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(capture::format_changed(recorder, c.format), c.changed) << c.what;
    capture::stop(recorder, "the video format changed");
    EXPECT_FALSE(capture::format_changed(recorder, make_format("hevc")));
}

TEST(RecordingStart, FolderThatCannotBeCreated) {
    TempDir tmp;
    std::ofstream(tmp.path() / "file") << "x";
    Recorder recorder;
    const fs::path folder = tmp.path() / "file" / "clips";
    auto started = capture::start(recorder, folder / "x.mp4", make_format("h264"), true, CaptureFormat::mp4);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "creating " + folder.string() + ": Not a directory (os error 20)");
    EXPECT_FALSE(capture::status(recorder));
}

// What a start that cannot open its claimed file leaves behind; "" when all is
// as it should be. Root opens any file, so as root this runs as nobody.
std::string start_into_unopenable_file(const fs::path& folder) {
    Recorder recorder;
    auto path = capture::file_name(folder, "mp4");
    if (!path) return "no name: " + path.error().message();
    fs::permissions(*path, fs::perms::none);
    auto started = capture::start(recorder, *path, make_format("h264"), true, CaptureFormat::mp4);
    if (started) return "started";
    if (started.error().message() != "starting the recording") return "error: " + started.error().message();
    if (capture::status(recorder)) return "still recording";
    if (fs::exists(*path)) return "the claimed file is left behind";
    return "";
}

// Runs body in a forked child of this process and gives what it returned,
// as the child's output.
testing::ChildEnd in_child(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
    int report[2];
    if (::pipe(report) != 0) return {"no pipe", 0, false};
    const pid_t child = ::fork();
    if (child < 0) return {"no child", 0, false};
    if (child == 0) {
        ::close(report[0]);
        const std::string outcome = body();
        (void)!::write(report[1], outcome.data(), outcome.size());
        _exit(0);
    }
    ::close(report[1]);
    return testing::collect_child(child, report[0], limit);
}

TEST(RecordingStart, FailedStartRemovesTheClaimedName) {
    TempDir tmp;
    if (::geteuid() != 0) {
        EXPECT_EQ(start_into_unopenable_file(tmp.path()), "");
        return;
    }
    fs::permissions(tmp.path(), fs::perms::all);
    const auto end = in_child(
        [&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("could not become nobody");
            return start_into_unopenable_file(tmp.path());
        },
        std::chrono::seconds(90));
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.output, "");
}

// A plug-in that is not installed: the start says which element is missing,
// in GStreamer's words, and not the whole pipeline around it. The element
// is taken out of this process's registry, so it runs in a child.
TEST(RecordingStart, AMissingElementIsNamedWithoutThePipeline) {
    TempDir tmp;
    const auto end = in_child(
        [&] {
            if (!gst::init()) return std::string("no GStreamer");
            GstRegistry* registry = gst_registry_get();
            GstPluginFeature* muxer = gst_registry_lookup_feature(registry, "mp4mux");
            if (muxer == nullptr) return std::string("no mp4mux to take away");
            gst_registry_remove_feature(registry, muxer);
            gst_object_unref(muxer);
            Recorder recorder;
            auto started = capture::start(recorder, tmp.path() / "x.mp4", make_format("h264"), false,
                                          CaptureFormat::mp4);
            if (started) return std::string("started");
            if (capture::status(recorder)) return std::string("still recording");
            return started.error().message();
        },
        std::chrono::seconds(60));
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.output, "no element \"mp4mux\"");
}

// A named pipe as a recording's file: the file sink's open waits until
// something opens the pipe for reading, so the start takes as long as the
// test likes. release() opens the reading end (without reading); it is
// opened when this goes at the latest, so no start stays blocked.
class SlowFile {
public:
    explicit SlowFile(fs::path path) : path_(std::move(path)) { made_ = ::mkfifo(path_.c_str(), 0600) == 0; }
    ~SlowFile() {
        release();
        if (reader_ >= 0) ::close(reader_);
    }
    SlowFile(const SlowFile&) = delete;
    SlowFile& operator=(const SlowFile&) = delete;

    bool made() const { return made_; }
    const fs::path& path() const { return path_; }
    void release() {
        if (reader_ < 0 && made_) reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    // True once every writer has closed the pipe, within the limit; what
    // they wrote is read and dropped.
    bool writers_gone(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[4096];
        for (;;) {
            pollfd p{reader_, POLLIN, 0};
            if (::poll(&p, 1, testing::remaining_ms(deadline)) <= 0) return false;
            const ssize_t n = ::read(reader_, buf, sizeof buf);
            if (n == 0) return true;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        }
    }

private:
    fs::path path_;
    bool made_ = false;
    int reader_ = -1;
};

// How long a start is given to reach the file's open; a slower start makes
// the tests below check less, never fail.
constexpr auto kReachTheOpen = std::chrono::seconds(1);

// While a start waits for its file, the session loop's frames and the
// window's status go on: neither waits for the start.
TEST(RecordingStart, PushesAndStatusDoNotWaitForASlowStart) {
    // The pipe may lose its reader before the muxer's last write.
    std::signal(SIGPIPE, SIG_IGN);
    const auto units = encode("h264", 1);
    ASSERT_EQ(units.size(), 1u);
    TempDir tmp;
    Recorder recorder;
    std::future<Status> starting;
    std::future<bool> pushing;
    SlowFile file(tmp.path() / "slow.mkv");  // released before any future goes
    ASSERT_TRUE(file.made());

    starting = std::async(std::launch::async, [&] {
        return capture::start(recorder, file.path(), make_format("h264"), false, CaptureFormat::mkv);
    });
    ASSERT_EQ(starting.wait_for(kReachTheOpen), std::future_status::timeout) << "the start did not wait for its file";
    pushing = std::async(std::launch::async, [&] {
        capture::push_video(recorder, 0, true, units[0].data);
        return capture::status(recorder).has_value();
    });
    ASSERT_EQ(pushing.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a frame waited for the start";
    EXPECT_FALSE(pushing.get()) << "recording before the start finished";

    file.release();
    ASSERT_EQ(starting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto started = starting.get();
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(capture::status(recorder));
    EXPECT_EQ(capture::status(recorder)->path, file.path());
    capture::stop(recorder);
    EXPECT_TRUE(testing::wait_finished(recorder).empty());  // not a single picture
}

// Two starts at once: the quick one records; the slow one finds the
// recorder taken, fails, and lets go of its pipeline and file.
TEST(RecordingStart, ASlowStartThatLosesLetsItsPipelineGo) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir tmp;
    Recorder recorder;
    std::future<Status> slow;
    std::future<Status> quick;
    SlowFile file(tmp.path() / "slow.mkv");  // released before any future goes
    ASSERT_TRUE(file.made());
    const fs::path quick_path = tmp.path() / "quick.mkv";

    slow = std::async(std::launch::async, [&] {
        return capture::start(recorder, file.path(), make_format("h264"), false, CaptureFormat::mkv);
    });
    ASSERT_EQ(slow.wait_for(kReachTheOpen), std::future_status::timeout) << "the start did not wait for its file";
    quick = std::async(std::launch::async, [&] {
        return capture::start(recorder, quick_path, make_format("h264"), false, CaptureFormat::mkv);
    });
    ASSERT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a start waited for the other";
    const auto won = quick.get();
    ASSERT_TRUE(won) << won.error().message();
    EXPECT_EQ(capture::status(recorder)->path, quick_path);

    file.release();
    ASSERT_EQ(slow.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto lost = slow.get();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message(), "already recording");
    EXPECT_TRUE(file.writers_gone(std::chrono::seconds(10))) << "the losing pipeline still holds its file";
    EXPECT_TRUE(fs::exists(file.path())) << "only an empty regular file is given back";
    EXPECT_EQ(capture::status(recorder)->path, quick_path);
    capture::stop(recorder);
    EXPECT_TRUE(testing::wait_finished(recorder).empty());
}

// What a recording leaves that is still running when its recorder goes and
// no thread can be started any more: "finished" when the recorder went
// without ending the process; the parent reads the file.
std::string record_without_threads(const fs::path& path) {
    const auto units = encode("h264", 30);
    if (units.size() != 30) return "no frames";
    {
        Recorder recorder;
        if (!capture::start(recorder, path, make_format("h264", 0), false, CaptureFormat::mkv)) return "no start";
        testing::feed(recorder, units, nullptr);
        // Every thread of the pipeline runs once it plays.
        GstElement* pipeline = recorder.recording->pipeline.get();
        if (gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS) {
            return "not playing";
        }
        // Root starts threads past any limit; nobody does not.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return "could not become nobody";
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) return "could not limit threads";
        if (auto thread = threads::try_start([] {})) {
            thread->join();
            return "threads still start";
        }
    }
    return "finished";
}

TEST(RecordingFinish, WithoutThreadsTheRecorderFinishesTheFileItself) {
    if (::geteuid() != 0) GTEST_SKIP() << "limiting threads here takes becoming another user";
    TempDir tmp;
    const fs::path path = tmp.path() / "inline.mkv";
    // Before any GStreamer thread exists in this process.
    const auto end = in_child([&] { return record_without_threads(path); }, std::chrono::seconds(90));
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.output, "finished") << "exit status " << end.status;
    ASSERT_TRUE(gst::init());
    auto file = inspect(path);
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.decoded["video"].buffers, 30u);
}

// A process killed while it records (a crash, the system ending it) never
// finishes its file: what it wrote by then has to play as it stands. The
// child records the simulator's picture and sound at their own pace and says
// when the first keyframe went in; it is killed a few seconds later. At a
// low bit rate and with keyframes far apart, as a phone on a weak network
// sends, a few KiB held back before the file are seconds lost.
constexpr auto kKilledAfter = std::chrono::seconds(4);

[[noreturn]] void record_until_killed(const fs::path& path, CaptureFormat container, int started_fd) {
    const auto units = encode("h264", 600, 640, 360, 150, 100);  // 20 s, far past the kill
    Recorder recorder;
    if (units.size() != 600 || !capture::start(recorder, path, make_format("h264"), true, container)) _exit(1);
    fake_phone::AudioTone tone;
    testing::feed(recorder, units, &tone,
                  {.real_time = true, .after_first = [&] { (void)!::write(started_fd, "s", 1); }});
    _exit(2);
}

class RecordingKilled : public ::testing::TestWithParam<CaptureFormat> {};

TEST_P(RecordingKilled, PlaysUpToShortlyBeforeTheKill) {
    const CaptureFormat container = GetParam();
    TempDir tmp;
    const fs::path path = tmp.path() / ("killed." + std::string(capture::extension(container)));
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    // Before any GStreamer thread exists in this process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(started[0]);
        record_until_killed(path, container, started[1]);
    }
    ::close(started[1]);
    pollfd p{started[0], POLLIN, 0};
    const bool recording = ::poll(&p, 1, 60'000) == 1 && (p.revents & POLLIN) != 0;
    if (recording) std::this_thread::sleep_for(kKilledAfter);
    ::kill(child, SIGKILL);
    ::close(started[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(recording) << "the child never recorded (exit status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_TRUE(gst::init());
    const auto report = inspect(path);
    EXPECT_EQ(report.error, "");
    const double killed = std::chrono::duration<double>(kKilledAfter).count();
    // An MP4 keeps up to its last whole fragment of 1 s; Matroska all but
    // what was still on its way to the file.
    const double lost = container == CaptureFormat::mp4 ? 2.0 : 0.5;
    for (const char* kind : {"video", "audio"}) {
        ASSERT_EQ(report.decoded.count(kind), 1u) << kind;
        const double end = seconds(report.decoded.at(kind).end);
        EXPECT_GE(end, killed - lost) << kind;
        EXPECT_LE(end, killed + 0.5) << kind;
    }
    // Matroska files carry no orientation in GStreamer; an MP4 has it from
    // its first header on.
    if (container == CaptureFormat::mp4) {
        EXPECT_EQ(report.orientation, "rotate-90");
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, RecordingKilled, ::testing::Values(CaptureFormat::mp4, CaptureFormat::mkv),
                         [](const auto& info) { return std::string(capture::extension(info.param)); });

TEST(RecordingFinish, AFileThatCannotBeCompletedIsNotReportedSaved) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto units = encode("h264", 60);
    Recorder recorder;
    // Every write fails with "no space left": the muxer can never finish.
    ASSERT_TRUE(capture::start(recorder, "/dev/full", make_format("h264"), true, CaptureFormat::mp4));
    testing::feed(recorder, units, nullptr);
    capture::stop(recorder, "the phone disconnected");
    EXPECT_TRUE(testing::wait_finished(recorder).empty());
    const auto notice = capture::take_notice(recorder);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->starts_with("Couldn't finish recording full: ")) << *notice;
    EXPECT_TRUE(fs::exists("/dev/full"));
}

}  // namespace
}  // namespace vantorel
