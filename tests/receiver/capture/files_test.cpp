// Capture folders, never-overwriting file names and the gallery listing, on
// real files in a temporary folder.
#include "receiver/capture/files.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <latch>
#include <regex>
#include <set>
#include <thread>

namespace vantorel::capture {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Checks how capture files get their names and folders and how the gallery lists them. file_name
// is tried on folders that are absent, already filled, used by several threads at once or
// impossible to create, and its answer is compared with what is on disk. Tests of the known
// folders point XDG_CONFIG_HOME at a user-dirs.dirs of their own, a setting that applies to the
// whole process. Listing tests give each file a chosen modification time, so the expected order
// doesn't depend on when they run.
void touch(const fs::path& path, int64_t unix_seconds) {
    std::ofstream(path) << "x";
    const auto t = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds)));
    // Set after the stream above has closed, since writing the file would set the time to now
    // again.
    fs::last_write_time(path, t);
}

std::string stamp_at(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    std::array<char, 64> buf{};
    // Must match the stamp file_name makes, local time included, or the names taken in advance
    // would miss. tm_year counts from 1900 and tm_mon from 0, so 126 and 11 give 2026-12.
    std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02d %02d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf.data();
}

// Joins name and kind into one string, so a single comparison covers order, names and picture
// flag.
std::vector<std::string> names(const std::vector<CaptureEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.path.filename().string() + (e.is_picture ? " [picture]" : " [video]"));
    return out;
}

TEST(CaptureFileName, DatedNameInAFolderItCreates) {
    TempDir tmp;
    // Neither level exists yet, so the call has to create both.
    const fs::path folder = tmp.path() / "a" / "b";
    auto path = file_name(folder, "mkv");
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(path->parent_path(), folder);
    EXPECT_TRUE(std::regex_match(path->filename().string(),
                                 std::regex(R"(Vantorel \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.mkv)")))
        << *path;
    // The name is claimed by creating an empty file, which is what keeps a second caller from
    // getting it.
    EXPECT_TRUE(fs::is_regular_file(*path));
    EXPECT_EQ(fs::file_size(*path), 0u);
}

TEST(CaptureFileName, TakenNamesGetTheNextCounter) {
    TempDir tmp;
    // Take the plain name and " (2)" for every second the call could land in,
    // so the answer does not depend on when the clock ticks.
    const std::time_t now = std::time(nullptr);
    std::set<std::string> expected;
    // Covers 30 seconds from now, and any of the 30 resulting " (3)" names is accepted below.
    for (std::time_t t = now; t < now + 30; ++t) {
        const std::string stamp = stamp_at(t);
        touch(tmp.path() / ("Vantorel " + stamp + ".mp4"), 0);
        fs::create_directory(tmp.path() / ("Vantorel " + stamp + " (2).mp4"));  // a folder counts as taken
        expected.insert("Vantorel " + stamp + " (3).mp4");
    }
    auto path = file_name(tmp.path(), "mp4");
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_TRUE(expected.count(path->filename().string())) << *path;
    // Another extension in the same second does not clash.
    auto jpg = file_name(tmp.path(), "jpg");
    ASSERT_TRUE(jpg);
    // Searches the whole path, so it also relies on the temporary folder having no " (" in its
    // name.
    EXPECT_EQ(jpg->string().find(" ("), std::string::npos) << *jpg;
}

TEST(CaptureFileName, ThreadsInTheSameSecondGetDifferentFiles) {
    TempDir tmp;
    constexpr int kThreads = 8;
    std::latch go(kThreads);
    // Each thread writes only its own element, so no lock is needed. A failed call leaves an empty
    // path behind.
    std::array<fs::path, kThreads> got;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Holds every thread until all eight have arrived, so that the calls compete for the
            // same name.
            go.arrive_and_wait();
            auto path = file_name(tmp.path(), "mp4");
            if (path) got[i] = *path;
        });
    }
    for (auto& t : threads) t.join();
    std::set<fs::path> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
    // Needed besides the count: seven names and one empty path from a failed call would also make
    // eight distinct values.
    EXPECT_EQ(distinct.count(fs::path()), 0u);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(tmp.path())) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, static_cast<size_t>(kThreads));
}

TEST(CaptureFileName, FolderThatCannotBeCreated) {
    TempDir tmp;
    // A regular file in the middle of the path makes creating the folder fail.
    touch(tmp.path() / "file", 0);
    auto path = file_name(tmp.path() / "file" / "sub", "mp4");
    ASSERT_FALSE(path);
    // The first entry of the error chain names the whole folder that was asked for, not just the
    // part that failed.
    EXPECT_EQ(path.error().chain().front(), "creating " + (tmp.path() / "file" / "sub").string());
}

TEST(CaptureFolders, CapturesDirOrKnownFolders) {
    TempDir tmp;
    // GLib reads the XDG user folders from $XDG_CONFIG_HOME/user-dirs.dirs.
    ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
    std::ofstream(tmp.path() / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << (tmp.path() / "Vids").string() << "\"\n"
                                                 << "XDG_PICTURES_DIR=\"" << (tmp.path() / "Pics").string() << "\"\n";
    // Without a configured folder, the known folder is used with "Vantorel" added below it.
    EXPECT_EQ(videos_dir(std::nullopt), tmp.path() / "Vids" / "Vantorel");
    EXPECT_EQ(pictures_dir(std::nullopt), tmp.path() / "Pics" / "Vantorel");
    // A setting that is empty or holds only blanks counts as not set.
    EXPECT_EQ(videos_dir(std::string(" \t ")), tmp.path() / "Vids" / "Vantorel");
    EXPECT_EQ(pictures_dir(std::string("")), tmp.path() / "Pics" / "Vantorel");
    // Any other setting is used exactly as given: the outer spaces stay and no "Vantorel" is
    // added.
    EXPECT_EQ(videos_dir(std::string(" /x/y ")), fs::path(" /x/y "));
    EXPECT_EQ(pictures_dir(std::string(" /x/y ")), fs::path(" /x/y "));
    // Asking for a folder must not create it.
    EXPECT_FALSE(fs::exists(tmp.path() / "Vids"));
}

TEST(CaptureListing, KeepsCaptureFilesOnlyNewestFirst) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    struct Case {
        const char* name;
        int64_t time;
        bool listed;
    };
    // The rejected names get time 500, newer than any kept file, so one listed by mistake would
    // show up at the front.
    const Case cases[] = {
        {"Vantorel 2026-12-16 08.48.47.mp4", 100, true},
        {"Vantorel clip.JPG", 300, true},
        {"Vantorel clip.MKV", 200, true},
        {"Vantorel b.jpeg", 50, true},
        {"Vantorel c.png", 40, true},
        {"vantorel 2026-12-16 08.48.47.mp4", 500, false},  // prefix is case-sensitive
        {"Vantorel clip.MOV", 500, false},
        {"Vantorel clip", 500, false},
        {"Vantorelclip.mp4", 500, false},
        {"Other.mp4", 500, false},
    };
    for (const auto& c : cases) touch(dir / c.name, 1'700'000'000 + c.time);
    // Not regular files: a folder and a link with capture names.
    fs::create_directory(dir / "Vantorel folder.mp4");
    // The link leads to a real picture, so a check that follows links would take it for a regular
    // file.
    fs::create_symlink(dir / "Vantorel clip.JPG", dir / "Vantorel link.jpg");

    const auto entries = list_captures(dir.string(), 10);
    EXPECT_EQ(names(entries), (std::vector<std::string>{
                                  "Vantorel clip.JPG [picture]",
                                  "Vantorel clip.MKV [video]",
                                  "Vantorel 2026-12-16 08.48.47.mp4 [video]",
                                  "Vantorel b.jpeg [picture]",
                                  "Vantorel c.png [picture]",
                              }));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].path, dir / "Vantorel clip.JPG");
    // 100 ns units since 1601.
    EXPECT_EQ(entries[0].modified, (1'700'000'300LL + 11'644'473'600LL) * 10'000'000LL);
    // Five files qualify, so here it is the limit that decides the count.
    EXPECT_EQ(list_captures(dir.string(), 2).size(), 2u);
    // A missing folder is an empty gallery, not an error.
    EXPECT_TRUE(list_captures((dir / "missing").string(), 6).empty());
}

TEST(CaptureListing, BothKnownFoldersSixNewestVideosFirstOnTies) {
    TempDir tmp;
    ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
    std::ofstream(tmp.path() / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << (tmp.path() / "V").string() << "\"\n"
                                                 << "XDG_PICTURES_DIR=\"" << (tmp.path() / "P").string() << "\"\n";
    const fs::path videos = tmp.path() / "V" / "Vantorel";
    const fs::path pictures = tmp.path() / "P" / "Vantorel";
    fs::create_directories(videos);
    fs::create_directories(pictures);
    // Eight files; the newest two share their time across the two folders.
    touch(pictures / "Vantorel p1.jpg", 1000);
    // Same time as the picture made just before it. The video is expected first although it was
    // created second, so creation order can't explain the result.
    touch(videos / "Vantorel v1.mp4", 1000);
    // Videos get the times 998 to 996 and pictures 898 to 896. After the tied pair come three
    // videos, then p2 as the sixth entry, while p3 and p4 fall outside the limit.
    for (int i = 2; i <= 4; ++i) {
        touch(videos / ("Vantorel v" + std::to_string(i) + ".mp4"), 1000 - i);
        touch(pictures / ("Vantorel p" + std::to_string(i) + ".jpg"), 900 - i);
    }
    const auto entries = list_captures(std::nullopt, kGalleryEntries);
    EXPECT_EQ(names(entries), (std::vector<std::string>{
                                  "Vantorel v1.mp4 [video]",
                                  "Vantorel p1.jpg [picture]",
                                  "Vantorel v2.mp4 [video]",
                                  "Vantorel v3.mp4 [video]",
                                  "Vantorel v4.mp4 [video]",
                                  "Vantorel p2.jpg [picture]",
                              }));
}

}  // namespace
}  // namespace vantorel::capture
