// Snapshot files: a new name for every snapshot, nothing overwritten, and
// nothing half-written left behind.
#include "receiver/capture/snapshot.hpp"
#include "receiver/pictures/pictures.hpp"
#include "tests/support/child_output.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <random>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A YUY2 frame of one colour (Y, U, V).
SnapshotFrame frame_of(uint64_t w, uint64_t h, uint8_t y, uint8_t u, uint8_t v) {
    // YUY2 takes two bytes a pixel, so the buffer holds w * h * 2 bytes: 64 by 32 gives 4096.
    SnapshotFrame f{std::vector<uint8_t>(w * h * 2), w, h};
    // Each group of four bytes covers two pixels that share one U and one V; the bound i + 3 keeps
    // the last group inside the buffer.
    for (size_t i = 0; i + 3 < f.data.size(); i += 4) {
        f.data[i] = y;
        f.data[i + 1] = u;
        f.data[i + 2] = y;
        f.data[i + 3] = v;
    }
    return f;
}

// Local time to the second, in the pattern the snapshot names must carry. The collision test
// builds its existing names from it, so a different pattern here would leave nothing to collide
// with.
std::string stamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H.%M.%S", &local);
    return buf;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// not as an error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// With the error code overload a folder that cannot be opened gives an empty list instead of an
// exception.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    return out;
}

TEST(SnapshotWriter, GreyFrameBecomesAGreyJpegInAFolderMadeForIt) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "a" / "b";
    // U and V of 128 are neutral chroma, so all three colour channels should come out equal.
    auto saved = capture::save_snapshot_file(folder, frame_of(1920, 1080, 126, 128, 128));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->parent_path(), folder);
    EXPECT_TRUE(saved->filename().string().starts_with("Vantorel "));
    EXPECT_EQ(saved->extension(), ".jpg");
    const std::string bytes = read_all(*saved);
    auto decoded = pictures::decode_jpeg(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 1920u);
    EXPECT_EQ(decoded->height, 1080u);
    // Video range luma starts at 16 and is stretched to full range: (126 - 16) * 1.164 = 128.04,
    // which rounds to 128.
    const int grey = static_cast<int>(std::lround((126 - 16) * 1.164));
    // Every 1013th pixel is enough. The factor 4 keeps i on a red byte, and 1013 does not divide
    // the row length, so the samples wander across the columns.
    for (size_t i = 0; i < decoded->rgba.size(); i += 4 * 1013) {
        EXPECT_NEAR(decoded->rgba[i], grey, 3);
        EXPECT_NEAR(decoded->rgba[i + 1], grey, 3);
        EXPECT_NEAR(decoded->rgba[i + 2], grey, 3);
    }
}

TEST(SnapshotWriter, AnExistingNameKeepsItsFileAndTheNewOneTakesTheNextNumber) {
    TempDir tmp;
    // The writer's clock may tick between here and its claim: every name it
    // could choose in the next seconds is taken already.
    const std::time_t now = std::time(nullptr);
    // The inode shows a file replaced by another of the same name, the bytes show one rewritten in
    // place.
    struct Existing {
        fs::path path;
        ino_t inode;
        std::string bytes;
    };
    std::vector<Existing> existing;
    for (std::time_t t = now - 1; t <= now + 5; ++t) {
        const fs::path p = tmp.path() / ("Vantorel " + stamp(t) + ".jpg");
        // The temporary stream closes at the end of this statement, so the stat and the read below
        // see the finished file.
        std::ofstream(p, std::ios::binary) << "keep me " << t;
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        existing.push_back({p, st.st_ino, read_all(p)});
    }
    auto saved = capture::save_snapshot_file(tmp.path(), frame_of(64, 32, 80, 100, 150));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(saved->filename().string().ends_with(" (2).jpg")) << *saved;
    for (const auto& e : existing) {
        struct stat st {};
        ASSERT_EQ(::stat(e.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, e.inode);
        EXPECT_EQ(read_all(e.path), e.bytes);
    }
    // The clock may have moved past the taken names by now, so only a different name is certain,
    // not the number 3.
    auto second = capture::save_snapshot_file(tmp.path(), frame_of(64, 32, 80, 100, 150));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *saved);
}

TEST(SnapshotWriter, ShortFramesAndBadFoldersAreRefusedWithoutAFile) {
    TempDir tmp;
    SnapshotFrame short_frame = frame_of(64, 32, 80, 100, 150);
    // Two bytes less, 4094 instead of 4096, is one pixel short.
    short_frame.data.resize(short_frame.data.size() - 2);
    auto refused = capture::save_snapshot_file(tmp.path(), short_frame);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the snapshot frame is incomplete");
    EXPECT_FALSE(capture::save_snapshot_file(tmp.path(), SnapshotFrame{{}, 0, 0}));
    // Checked before the next step puts its own file into the folder.
    EXPECT_TRUE(files_in(tmp.path()).empty());

    // A regular file stands where a parent folder is needed, so creating the folder below it fails
    // with ENOTDIR, which is 20 on Linux.
    std::ofstream(tmp.path() / "file") << "x";
    auto not_dir = capture::save_snapshot_file(tmp.path() / "file" / "pics", frame_of(8, 8, 1, 2, 3));
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error().message(),
              "creating " + (tmp.path() / "file" / "pics").string() + ": Not a directory (os error 20)");
}

TEST(SnapshotWriter, AWriteFailureAfterTheClaimLeavesNoFile) {
    TempDir tmp;
    // Noise compresses badly, so the JPEG is far above the file size limit.
    SnapshotFrame noisy = frame_of(320, 240, 0, 0, 0);
    std::mt19937 random(3);
    for (auto& b : noisy.data) b = static_cast<uint8_t>(random());

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // By default SIGXFSZ ends the process at the limit. Ignored, it lets the write fail with
        // EFBIG, which is the error under test.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are 4096 bytes. They are set after the fork, so the test process
        // itself stays unlimited, and they do not apply to the pipe.
        rlimit limit{4096, 4096};
        std::string outcome;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            outcome = "could not limit the file size";
        } else {
            auto saved = capture::save_snapshot_file(tmp.path(), noisy);
            outcome = saved ? "saved " + saved->string() : "error: " + saved.error().message();
        }
        (void)!::write(report[1], outcome.data(), outcome.size());
        // No destructors run and the test runner does not go on in the child, so the folder behind
        // tmp is left for the parent to inspect.
        _exit(0);
    }
    ::close(report[1]);
    // The parent has closed its own write end, so the pipe reaches its end once the child is gone.
    const auto end = testing::collect_child(child, report[0], std::chrono::seconds(60));
    ASSERT_FALSE(end.timed_out);
    EXPECT_TRUE(end.output.starts_with("error: writing ")) << end.output;
    EXPECT_TRUE(end.output.ends_with("File too large (os error 27)")) << end.output;
    EXPECT_TRUE(files_in(tmp.path()).empty());
}

}  // namespace
}  // namespace vantorel
