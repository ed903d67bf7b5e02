// The captures and scenes strip in headless frames of the real application
// object (an engine without threads, real capture folders, a stepped
// clock): layout figures, the captures model's timing, the gallery menu and
// the scene chips.
#include "apps/window/app/app.hpp"
#include "apps/window/strip/strip.hpp"
#include "apps/window/theme/fonts.hpp"
#include "apps/window/theme/palette.hpp"
#include "receiver/capture/recorder.hpp"
#include "receiver/pictures/pictures.hpp"
#include "tests/apps/window/strip_frames.hpp"
#include "tests/support/desktop_sandbox.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/ui/app_harness.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <png.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <map>
#include <thread>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EngineFolders;
using testing::jpeg_bytes;
using testing::StripFrames;
using testing::touch;
using theme::Role;

// A grey PNG cut to half its length.
std::string truncated_png(uint32_t w, uint32_t h) {
    png_image image;
    // libpng's simplified interface wants the structure zeroed, its opaque pointer included, and
    // the version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(size_t{w} * h);
    // The value wraps at 256: pixel 37 gives 259, stored as 3.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size needed; the second call writes into a
    // string of that size. A row stride of 0 means rows packed without gaps, which matches one
    // byte a pixel.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    // The signature at the front stays while the closing chunk and part of what precedes it are
    // lost, so the file still looks like a PNG when it is opened.
    out.resize(size / 2);
    return out;
}

// --- figures --------------------------------------------------------------

TEST(StripFigures, TileSizesFollowTheSectionWidth) {
    struct Case {
        float section, w, h;
    };
    // The width stays between 44 and 112. The last case is the half section of a strip 1000 wide,
    // (1000 - 24) / 2 = 488, so it must agree with the first one.
    for (const Case& c : {Case{488, 44, 28}, Case{400, 44, 28}, Case{999, 112, 70}, Case{896, 112, 70},
                          Case{1400, 112, 70}, Case{600, 62, 39}, Case{(1000 - 24) / 2.0f, 44, 28}}) {
        EXPECT_EQ(strip::tile_width(c.section), c.w) << c.section;
        // The height is the width divided by 1.6 and rounded: 62 / 1.6 = 38.75 gives 39, and 44 /
        // 1.6 = 27.5 gives 28.
        EXPECT_EQ(strip::tile_height(strip::tile_width(c.section)), c.h) << c.section;
    }
}

TEST(StripFigures, TilesNeverGrowTallerThanTheirRow) {
    struct Case {
        float section, w, h;
    };
    // The row is 40 high here. A section of 999 would allow a tile of 112 by 70, but the height
    // limit brings it down to 64 by 40, since 40 * 1.6 = 64. At 540 the width decides: 52 by 33
    // fits as it is.
    for (const Case& c : {Case{488, 44, 28}, Case{540, 52, 33}, Case{600, 62, 39}, Case{860, 64, 40},
                          Case{999, 64, 40}, Case{1400, 64, 40}}) {
        const ImVec2 size = strip::tile_size(c.section, 40.0f);
        EXPECT_EQ(size.x, c.w) << c.section;
        EXPECT_EQ(size.y, c.h) << c.section;
    }
}

TEST(StripFigures, ThumbnailsAreCentreCroppedToTheTileShape) {
    // 1920 / 1080 is 1.778, wider than the tile's 1.6, so 1.6 / 1.778 = 0.9 of the width is kept
    // and 0.05 is cut from each side.
    const ImRect wide = strip::crop_uv(1920, 1080);
    EXPECT_NEAR(wide.Min.x, 0.05, 1e-4);
    EXPECT_NEAR(wide.Max.x, 0.95, 1e-4);
    EXPECT_EQ(wide.Min.y, 0.0f);
    EXPECT_EQ(wide.Max.y, 1.0f);
    const ImRect tall = strip::crop_uv(1080, 1920);
    EXPECT_EQ(tall.Min.x, 0.0f);
    // Here the width is kept whole. The part of the height that fits is 0.5625 / 1.6 = 0.352, and
    // half of it lies on each side of the middle, which gives about 0.324 to 0.676.
    EXPECT_NEAR(tall.Min.y, 0.5 - 0.5625 / 3.2, 1e-4);
    EXPECT_NEAR(tall.Max.y, 0.5 + 0.5625 / 3.2, 1e-4);
    // With a height of 1 the aspect is 10, so 1.6 / 10 = 0.16 of the width remains, 0.08 on each
    // side of the middle.
    const ImRect flat = strip::crop_uv(10, 0);  // no height counts as 1
    EXPECT_NEAR(flat.Min.x, 0.5 - 0.08, 1e-4);
}

TEST(StripFigures, StopLabelCountsMinutesWithoutAnHourField) {
    EXPECT_EQ(strip::stop_label(0), "Stop  00:00");
    EXPECT_EQ(strip::stop_label(59), "Stop  00:59");
    EXPECT_EQ(strip::stop_label(61), "Stop  01:01");
    // 6005 s is 100 minutes and 5 seconds: the minutes simply grow a third digit. A negative count
    // is shown as zero.
    EXPECT_EQ(strip::stop_label(6005), "Stop  100:05");
    EXPECT_EQ(strip::stop_label(-3), "Stop  00:00");
}

TEST(StripFigures, TimeLimitsAreStrict) {
    const auto t0 = strip::Clock::time_point(100s);
    // A limit is passed only when more time than the limit has gone by, so exactly 2 s is still
    // within it and one nanosecond more is not. The frame tests below step the clock to both sides
    // of the same limits.
    EXPECT_FALSE(strip::more_than(t0, t0 + 2s, strip::kSnapshotWait));
    EXPECT_TRUE(strip::more_than(t0, t0 + 2s + 1ns, strip::kSnapshotWait));
    EXPECT_FALSE(strip::more_than(t0, t0 + 5s, strip::kRescanEvery));
    EXPECT_FALSE(strip::more_than(t0, t0 + 8s, strip::kNoticeLife));
    EXPECT_FALSE(strip::more_than(t0, t0 + 1500ms, strip::kBaselineAfter));
    EXPECT_TRUE(strip::more_than(t0, t0 + 1501ms, strip::kBaselineAfter));
    EXPECT_FALSE(strip::more_than(t0 + 10s, t0, 0s));  // backwards counts as zero
}

// --- frames -----------------------------------------------------------------

TEST_F(StripFrames, WithoutVideoRecordAndSnapshotAreDisabledAndTheGalleryIsEmpty) {
    make();
    frames(2);
    const auto& record = h->ui().find("Record", Role::button);
    EXPECT_FALSE(record.enabled);
    EXPECT_FALSE(h->ui().find("Take snapshot", Role::button).enabled);
    EXPECT_TRUE(h->ui().has("Recordings and snapshots appear here."));
    EXPECT_TRUE(h->ui().has("See all", Role::button));
    hover(record.rect);
    EXPECT_TRUE(tooltip("Connect a phone to record."));

    // A phone connected but no video yet: still disabled.
    session = SessionInfo{};
    frames(2);
    EXPECT_FALSE(h->ui().find("Record", Role::button).enabled);
    // Any count above zero is enough, and the buttons follow in the very next frame.
    session->video_bytes = 1;
    frames(1);
    EXPECT_TRUE(h->ui().find("Record", Role::button).enabled);
    EXPECT_TRUE(h->ui().find("Take snapshot", Role::button).enabled);
}

TEST_F(StripFrames, WideStripSplitsIntoHalvesAndNarrowStacks) {
    make();
    // The child window pads 14 px on each side, so a box of 1028 leaves 1000 for the strip, the
    // narrowest width at which it splits. One pixel less, further down, must stack.
    box = ImRect(0, 500, 1000 + 28, 790);
    frames(2);
    const ImRect record = h->ui().find("Record", Role::button).rect;
    const ImRect chip = h->ui().find("Scene Meeting", Role::radio).rect;
    // Half, 11 px, the 1 px line, 11 px.
    EXPECT_NEAR(chip.Min.x - record.Min.x, 488 + 23, 0.5) << "the scenes half starts after the line";
    EXPECT_LT(std::abs(chip.Min.y - record.Min.y), 30.0f) << "side by side";
    // Each chip gets a quarter of its section after 24 px are taken off: (488 - 24) / 4 = 116.
    // Stacked, the section is the full 999 and 243.75 is rounded down to 243.
    EXPECT_EQ(chip.GetWidth(), std::floor((488 - 24) * 0.25f));

    box = ImRect(0, 300, 999 + 28, 790);
    frames(2);
    const ImRect record2 = h->ui().find("Record", Role::button).rect;
    const ImRect chip2 = h->ui().find("Scene Meeting", Role::radio).rect;
    EXPECT_GT(chip2.Min.y, record2.Max.y) << "stacked";
    EXPECT_EQ(chip2.GetWidth(), std::floor((999 - 24) * 0.25f));
}

// The strip's boxes at the window's default and smallest sizes (stacked)
// and on a wide screen (halves): every tile lies within the captures row,
// under the header and clear of the notice line.
TEST_F(StripFrames, TilesStayInTheirRowClearOfTheHeaderAndTheNotice) {
    make();
    const time_t t = 1'700'000'000;
    // The times rise by a second each, so the order of the tiles is fixed. The contents are no
    // pictures; a tile is drawn for each file all the same, as the count at the end requires.
    for (int i = 0; i < 6; ++i) touch(folders.captures() / ("Vantorel " + std::to_string(i) + ".jpg"), "x", t + i);
    session = SessionInfo{};
    session->video_bytes = 1;
    // Less 28 px of padding, the boxes leave 860, 540 and 1860 for the strip. The first two are
    // below 1000 and stack; the last one splits into halves of 918.
    for (const ImRect& strip_box : {ImRect(16, 500, 904, 750), ImRect(16, 330, 584, 550), ImRect(16, 600, 1904, 780)}) {
        SCOPED_TRACE(strip_box.GetWidth());
        box = strip_box;
        frame();
        strip::set_notice(*app, "Snapshot saved: Vantorel 5.jpg");
        frames(2);
        const ImRect header = h->ui().find("CAPTURE", Role::text).rect;
        const ImRect record = h->ui().find("Record", Role::button).rect;
        const ImRect notice_line = h->ui().find("Snapshot saved: Vantorel 5.jpg", Role::text).rect;
        size_t tiles = 0;
        for (const auto& item : h->ui().probe().items) {
            if (item.role != Role::button || !item.label.starts_with("Open Vantorel")) continue;
            // Counting the tiles keeps the loop from passing when no label matches.
            ++tiles;
            SCOPED_TRACE(item.label);
            EXPECT_GE(item.rect.Min.y, record.Min.y);
            EXPECT_LE(item.rect.Max.y, record.Max.y);
            EXPECT_GT(item.rect.Min.y, header.Max.y);
            EXPECT_LE(item.rect.Max.y, notice_line.Min.y);
        }
        EXPECT_EQ(tiles, 6u);
    }
}

// The recording timer's digits sit in fixed cells: from one second to the
// next the Stop button keeps its width and the snapshot button its place.
TEST_F(StripFrames, TheRecordingTimerMovesNothing) {
    make();
    frame();  // the harness's fonts are loaded from here
    ImFont* font = theme::require_font(theme::Family::semibold, 14.0f);
    const float width = theme::tabular_size(font, 14.0f, strip::stop_label(0)).x;
    // All of these have two-digit minutes, up to 59:59. From 100 minutes on the label has one
    // digit more, so equal widths are not expected there.
    for (int64_t s : {1, 7, 11, 59, 61, 599, 3599}) {
        EXPECT_EQ(theme::tabular_size(font, 14.0f, strip::stop_label(s)).x, width) << strip::stop_label(s);
    }

    session = SessionInfo{};
    session->video_bytes = 1;
    // The recorder is started directly because the session is made up: the engine itself has none,
    // and a click on Record would be refused. The made-up session only serves to make the strip
    // treat video as flowing.
    ASSERT_TRUE(capture::start(*app->engine.recorder, folders.captures() / "timer.mkv",
                               StreamFormat{"h264", 640, 360, 30, 0, false}, false, CaptureFormat::mkv));
    struct Seen {
        float record_width, snapshot_x;
    };
    std::map<std::string, Seen> seen;
    const auto until = std::chrono::steady_clock::now() + 3s;
    // Runs on the real clock and stops as soon as two different labels were seen, or after 3 s.
    // Labels are the keys of the map, so frames within the same second only overwrite their own
    // entry.
    while (seen.size() < 2 && std::chrono::steady_clock::now() < until) {
        frame();
        for (const auto& item : h->ui().probe().items) {
            if (item.role == Role::text && item.label.starts_with("Stop  ")) {
                seen[item.label] = {h->ui().find("Stop recording", Role::button).rect.GetWidth(),
                                    h->ui().find("Take snapshot", Role::button).rect.Min.x};
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    // Stopping and waiting come before the assertion on the labels, so the recording is ended even
    // when that assertion leaves the test early.
    capture::stop(*app->engine.recorder);
    EXPECT_TRUE(capture::wait_finished(*app->engine.recorder, std::chrono::steady_clock::now() + 30s));
    ASSERT_EQ(seen.size(), 2u) << "the timer counted one second";
    EXPECT_EQ(seen.begin()->second.record_width, seen.rbegin()->second.record_width);
    EXPECT_EQ(seen.begin()->second.snapshot_x, seen.rbegin()->second.snapshot_x);
}

TEST_F(StripFrames, GalleryListsTheNewestSixWithThumbnailsAndRetriesBrokenOnesOnlyOnceChanged) {
    Settings s = folders.settings();
    make(s);
    const fs::path dir = folders.captures();
    const time_t t = 1'700'000'000;
    // Nine files carry the program's prefix and six are listed: 2.jpg, 3.jpg, 4.png, 1.mp4 and two
    // of the five old ones, which share one time. Other.jpg is the newest of all but lacks the
    // prefix. Only 2.jpg can be decoded, hence one loaded thumbnail and, later, five failed ones.
    touch(dir / "Vantorel 1.mp4", "not a video", t);  // broken: fails
    touch(dir / "Vantorel 2.jpg", jpeg_bytes(64, 36, 200), t + 10);
    touch(dir / "Vantorel 3.jpg", "broken picture", t + 5);
    for (int i = 0; i < 5; ++i) touch(dir / ("Vantorel old " + std::to_string(i) + ".png"), "x", t - 100);
    // A real PNG cut short: it fails only once its rows run out.
    const std::string cut = truncated_png(64, 64);
    touch(dir / "Vantorel 4.png", cut, t + 1);
    touch(dir / "Other.jpg", "not ours", t + 100);

    frame();
    ASSERT_EQ(app->strip_state.entries.size(), 6u);
    EXPECT_EQ(app->strip_state.entries[0].path, dir / "Vantorel 2.jpg");
    EXPECT_EQ(app->strip_state.thumbnail_jobs_started, 6u);
    ASSERT_TRUE(frames_until([&] { return thumbs(ThumbState::Pending) == 0; }));
    EXPECT_EQ(thumbs(ThumbState::Loaded), 1u);
    const auto* texture = h->textures.named((dir / "Vantorel 2.jpg").string());
    ASSERT_NE(texture, nullptr);
    // The 64 by 36 picture is scaled up to 320 wide with its shape kept: 36 * 5 = 180.
    EXPECT_EQ(texture->width, 320u);
    EXPECT_EQ(texture->height, 180u);
    EXPECT_TRUE(h->ui().has("Open Vantorel 2.jpg", Role::button));
    EXPECT_TRUE(h->ui().has("Video", Role::badge)) << "the recording's tile carries the play badge";

    // The next listing comes only after more than 5 s; it keeps the loaded
    // file and does not decode the failed ones again while they are as
    // they were.
    const uint64_t started = app->strip_state.thumbnail_jobs_started;
    const auto scanned = *app->strip_state.last_scan;
    // Exactly 5 s after the listing is not yet more than 5 s. The frame moves the clock on by 33
    // ms, so the next step sets it again from the saved time instead of adding to it.
    h->now = scanned + 5s;
    frame();
    EXPECT_EQ(app->strip_state.thumbnail_jobs_started, started);
    h->now = scanned + 5s + 1ms;
    frame();
    EXPECT_EQ(app->strip_state.thumbnail_jobs_started, started);
    EXPECT_EQ(thumbs(ThumbState::Failed), 5u);
    // A new modification time, or a new size, makes a file worth a try.
    touch(dir / "Vantorel 3.jpg", "broken picture", t + 6);
    touch(dir / "Vantorel 4.png", cut + "x", t + 1);  // the same time, another size
    // Clearing the time of the last listing makes the next frame list the folder at once. Two
    // files changed, so exactly two new jobs may start.
    app->strip_state.last_scan.reset();
    frame();
    EXPECT_EQ(app->strip_state.thumbnail_jobs_started, started + 2);
    ASSERT_TRUE(frames_until([&] { return thumbs(ThumbState::Pending) == 0; }));

    const auto thumbnail_textures = [&] {
        size_t n = 0;
        // Thumbnail textures are named by the full path of their file, so the folder's path as
        // prefix picks them out from other textures.
        for (const auto& [id, t] : h->textures.textures) n += t.name.starts_with(dir.string());
        return n;
    };
    // A hundred rescans with a corrupt picture beside the good one leave
    // exactly the one texture (the other broken files go first, to keep
    // the rescans quick).
    fs::remove(dir / "Vantorel 1.mp4");
    for (int i = 0; i < 5; ++i) fs::remove(dir / ("Vantorel old " + std::to_string(i) + ".png"));
    for (int i = 0; i < 100; ++i) {
        // frames_until draws a frame before it checks, so each round does list the folder again,
        // and it waits for the jobs to settle before the next round begins.
        app->strip_state.last_scan.reset();
        ASSERT_TRUE(frames_until([&] { return thumbs(ThumbState::Pending) == 0; }));
    }
    EXPECT_EQ(thumbnail_textures(), 1u);
    fs::remove(dir / "Vantorel 2.jpg");
    app->strip_state.last_scan.reset();
    frame();
    EXPECT_EQ(thumbnail_textures(), 0u) << "the texture goes with its file";
}

TEST_F(StripFrames, NoticeLastsEightSecondsExactly) {
    make();
    frame();
    strip::set_notice(*app, "hello");
    // Read before the next frame advances the clock, so both sides of the limit are measured from
    // the moment the notice was set.
    const auto set = h->now;
    h->now = set + 8s;
    frame();
    ASSERT_TRUE(notice());
    EXPECT_TRUE(h->ui().has("hello"));
    EXPECT_EQ(h->ui().find("hello").colour, theme::u32(theme::TEXT_SECONDARY));
    h->now = set + 8s + 1ms;
    frame();
    EXPECT_FALSE(notice());
}

TEST_F(StripFrames, SnapshotWithoutVideoGivesUpAfterTwoSeconds) {
    make();
    session = SessionInfo{};
    session->video_bytes = 10;
    frame();
    click(h->ui().find("Take snapshot").rect);
    ASSERT_TRUE(app->strip_state.snapshot_requested_at);
    // The request keeps the time of the click, while click itself draws two more frames. The limit
    // therefore has to be counted from the stored time and not from the present one.
    const auto asked = *app->strip_state.snapshot_requested_at;
    frame();
    EXPECT_FALSE(h->ui().find("Take snapshot").enabled);
    h->now = asked + 2s;
    frame();
    // At exactly 2 s both halves of the request still stand: the strip's own time and the flag the
    // decoder looks at. A millisecond later both must be gone, or a late frame would be saved
    // after the notice said there was none.
    EXPECT_TRUE(app->strip_state.snapshot_requested_at);
    EXPECT_TRUE(app->engine.frames->snapshot_requested.load());
    h->now = asked + 2s + 1ms;
    frame();
    EXPECT_FALSE(app->strip_state.snapshot_requested_at);
    // The request is withdrawn too: the decoder copies no later frame for
    // it, and the slot holds none.
    EXPECT_FALSE(app->engine.frames->snapshot_requested.load());
    EXPECT_FALSE(video::take_snapshot(*app->engine.frames));
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->text, "No picture to capture yet.");
    EXPECT_TRUE(notice()->error);
    // Draws once more with the notice already set, so that its colour and the button, enabled
    // again, can be read from the screen.
    frame();
    EXPECT_EQ(h->ui().find("No picture to capture yet.").colour, theme::u32(theme::BAD));
    EXPECT_TRUE(h->ui().find("Take snapshot").enabled);
}

TEST_F(StripFrames, SnapshotFrameIsWrittenAndShownAtOnce) {
    make();
    session = SessionInfo{};
    session->video_bytes = 10;
    frame();
    strip::request_snapshot(*app);
    // What the decoder does with the next frame: a mid grey.
    SnapshotFrame grey{std::vector<uint8_t>(64 * 48 * 2), 64, 48};
    for (size_t i = 0; i < grey.data.size(); i += 2) {
        grey.data[i] = 126;
        grey.data[i + 1] = 128;
    }
    {
        // The slot is shared between threads, hence the mutex. The block ends before any frame is
        // drawn, because this same thread goes on to draw the frames that pick the picture up.
        std::lock_guard lock(app->engine.frames->snapshot_mutex);
        app->engine.frames->snapshot = grey;
    }
    // The picture is saved off the drawing thread, so the result shows as a notice some frames
    // later.
    ASSERT_TRUE(frames_until([&] { return notice().has_value(); }));
    ASSERT_FALSE(notice()->error) << notice()->text;
    EXPECT_TRUE(notice()->text.starts_with("Snapshot saved: Vantorel ")) << notice()->text;
    EXPECT_TRUE(notice()->text.ends_with(".jpg"));
    EXPECT_EQ(notice()->text.find('/'), std::string::npos) << "the name only";
    ASSERT_EQ(app->strip_state.entries.size(), 1u) << "listed on the next frame, not after 5 s";
    EXPECT_TRUE(app->strip_state.entries[0].is_picture);
}

TEST_F(StripFrames, SnapshotIntoAFileWhereAFolderBelongsIsRed) {
    Settings s = folders.settings();
    std::ofstream(folders.captures() / "file") << "x";
    // "file" is a regular file, so no folder can be created below it. The setting has to be in
    // place before make, which saves the settings and then builds the application.
    s.captures_dir = (folders.captures() / "file" / "pics").string();
    make(s);
    frame();
    // Asks directly instead of clicking, as there is no session here and the button would be
    // disabled.
    strip::request_snapshot(*app);
    {
        std::lock_guard lock(app->engine.frames->snapshot_mutex);
        app->engine.frames->snapshot = SnapshotFrame{std::vector<uint8_t>(16 * 16 * 2, 128), 16, 16};
    }
    ASSERT_TRUE(frames_until([&] { return notice().has_value(); }));
    EXPECT_TRUE(notice()->error);
    EXPECT_EQ(notice()->text, "Couldn't save the snapshot: creating " + *s.captures_dir +
                                  ": Not a directory (os error 20)");
}

TEST_F(StripFrames, RecordWithoutAPhoneSaysSo) {
    make();
    session = SessionInfo{};
    session->video_bytes = 10;  // the frame's copy says video flows; the engine has no session
    frame();
    click(h->ui().find("Record").rect);
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->text, "Couldn't start recording: no phone is connected");
    EXPECT_TRUE(notice()->error);
}

// --- the gallery menu, with a private trash -----------------------------------

class GalleryMenu : public StripFrames {
protected:
    // The tile must be in the last drawn frame, since its place is looked up there. The frames
    // after the click let the menu appear before a test looks for its entries.
    void open_menu(const std::string& name) {
        const ImRect r = h->ui().find("Open " + name, Role::button).rect;
        h->ui().right_click(r.GetCenter().x, r.GetCenter().y);
        frames(3);
    }
    fs::path trash() { return testing::sandbox() / "data" / "Trash" / "files"; }
};

TEST_F(GalleryMenu, DeleteActsOnTheFileItWasOpenedForAfterTheTilesShifted) {
    // When this returns true the test ends here, so the rest runs only in the process where it
    // returns false. The tests that delete files or launch programs all begin this way, which
    // keeps them off the user's own trash and desktop.
    if (testing::ran_in_sandbox()) return;
    make();
    const fs::path dir = folders.captures();
    touch(dir / "Vantorel a.jpg", "a", 1'700'000'000);
    touch(dir / "Vantorel b.jpg", "b", 1'700'000'100);
    frames(2);
    open_menu("Vantorel a.jpg");
    ASSERT_TRUE(h->ui().has("Delete", Role::button));
    const ImRect a_before = h->ui().find("Open Vantorel a.jpg").rect;

    // A new capture arrives while the menu is open: the tiles move along.
    touch(dir / "Vantorel c.jpg", "c", 1'700'000'200);
    // The new file is the newest, so a.jpg moves from second to third place. The menu was opened
    // on a tile that now shows b.jpg, and Delete must still take a.jpg.
    app->strip_state.last_scan.reset();
    frames(2);
    EXPECT_GT(h->ui().find("Open Vantorel a.jpg").rect.Min.x, a_before.Min.x);
    ASSERT_TRUE(h->ui().has("Delete", Role::button)) << "the menu stays with its file";
    click(h->ui().find("Delete", Role::button).rect);
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->text, "Moved Vantorel a.jpg to the Trash.");
    EXPECT_FALSE(fs::exists(dir / "Vantorel a.jpg"));
    EXPECT_TRUE(fs::exists(dir / "Vantorel b.jpg"));
    EXPECT_TRUE(fs::exists(dir / "Vantorel c.jpg"));
    EXPECT_TRUE(fs::exists(trash() / "Vantorel a.jpg"));
    // The listing time is not cleared here: the deletion itself has to bring the new listing,
    // without the usual 5 s wait.
    frame();
    EXPECT_FALSE(h->ui().has("Open Vantorel a.jpg")) << "listed again at once";
}

TEST_F(GalleryMenu, AReplacedFileIsRefusedAndStays) {
    if (testing::ran_in_sandbox()) return;
    make();
    const fs::path file = folders.captures() / "Vantorel a.jpg";
    touch(file, "first", 1'700'000'000);
    frames(2);
    open_menu("Vantorel a.jpg");
    // Another file of the same name and time takes its place.
    touch(folders.captures() / "new", "second", 1'700'000'000);
    fs::rename(folders.captures() / "new", file);
    click(h->ui().find("Delete", Role::button).rect);
    ASSERT_TRUE(notice());
    EXPECT_TRUE(notice()->error);
    EXPECT_EQ(notice()->text, "Couldn't move Vantorel a.jpg to the Trash: it changed since the menu was opened.");
    // The contents prove that the second file was left in place, which its mere existence would
    // not.
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    EXPECT_FALSE(fs::exists(trash() / "Vantorel a.jpg"));
}

TEST_F(GalleryMenu, WhenTheTrashRefusesTheFileStaysAndTheNoticeIsRed) {
    if (testing::ran_in_sandbox()) return;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. On Linux
    // /dev/shm is a memory file system, normally apart from the one that holds the trash, so a
    // plain rename cannot carry the file across.
    char dir[] = "/dev/shm/vantorel-gallery-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // Removes the folder on each way out, including a failed assertion. It points into the array
    // above, which was declared first and so outlives it, and the error code keeps the destructor
    // from throwing.
    struct Remove {
        const char* d;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    } remove{dir};
    Settings s = folders.settings();
    s.captures_dir = dir;
    make(s);
    const fs::path file = fs::path(dir) / "Vantorel kept.jpg";
    touch(file, "kept bytes", 1'700'000'000);
    frames(2);
    open_menu("Vantorel kept.jpg");
    click(h->ui().find("Delete", Role::button).rect);
    ASSERT_TRUE(notice());
    EXPECT_TRUE(notice()->error);
    EXPECT_TRUE(notice()->text.starts_with("Couldn't move Vantorel kept.jpg to the Trash: ")) << notice()->text;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept bytes");
}

TEST_F(GalleryMenu, TheFileBeingRecordedCannotBeDeleted) {
    make();
    const fs::path file = folders.captures() / "Vantorel rec.mkv";
    // Recording straight into the captures folder makes the unfinished file show up as a tile,
    // with no phone involved. Nothing is deleted, so this test needs no private trash.
    ASSERT_TRUE(capture::start(*app->engine.recorder, file, StreamFormat{"h264", 640, 360, 30, 0, false}, false,
                               CaptureFormat::mkv));
    frames(2);
    ASSERT_TRUE(h->ui().has("Open Vantorel rec.mkv"));
    open_menu("Vantorel rec.mkv");
    const auto& del = h->ui().find("Delete", Role::button);
    EXPECT_FALSE(del.enabled);
    hover(del.rect);
    EXPECT_TRUE(tooltip("Stop the recording before deleting it."));
    capture::stop(*app->engine.recorder);
}

TEST_F(GalleryMenu, TileOpensItsFileShowInFolderFallsBackToTheFolderSeeAllOpensIt) {
    if (testing::ran_in_sandbox()) return;
    make();
    const fs::path launched = testing::install_launch_recorder();
    // The name holds a space, a comma and a #, which would begin a fragment if it stood unescaped
    // in a URI. as_path turns what was launched back into a path for the comparison.
    const fs::path file = folders.captures() / "Vantorel a, b #1.jpg";
    touch(file, jpeg_bytes(32, 20, 90), 1'700'000'000);
    frames(2);
    click(h->ui().find("Open Vantorel a, b #1.jpg").rect);
    // The count is the total since the recorder was installed, not the number of new lines, so the
    // later waits ask for 2 and 3 and look at the last entry.
    auto lines = testing::wait_launched(launched, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(testing::as_path(lines[0]), file.string());

    // No file manager on this bus: its folder opens instead.
    open_menu("Vantorel a, b #1.jpg");
    click(h->ui().find("Show in folder", Role::button).rect);
    lines = testing::wait_launched(launched, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(testing::as_path(lines[1]), folders.captures().string());

    click(h->ui().find("See all", Role::button).rect);
    lines = testing::wait_launched(launched, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(testing::as_path(lines[2]), folders.captures().string());
}

TEST_F(GalleryMenu, AMenuAtTheWindowsBottomOpensAboveItsTile) {
    make();
    // The box ends at 800, the window's lower edge in this test, and is only 140 high, so a menu
    // opened downwards from the tile would run out of the window.
    box = ImRect(20.0f, 800.0f - 140.0f, 1260.0f, 800.0f);
    touch(folders.captures() / "Vantorel a.jpg", "a", 1'700'000'000);
    frames(2);
    open_menu("Vantorel a.jpg");
    frames(2);  // the menu knows its size from its first frame
    const ImRect tile = h->ui().find("Open Vantorel a.jpg").rect;
    for (const char* entry : {"Open", "Show in folder", "Delete"}) {
        const ImRect r = h->ui().find(entry, Role::button).rect;
        EXPECT_LE(r.Max.y, 800.0f) << entry;
        EXPECT_LE(r.Max.y, tile.Min.y) << entry << " sits above the tile";
        // The text keeps a margin inside its row, away from the border.
        const ImRect text = h->ui().find(entry, Role::text).rect;
        EXPECT_GE(text.Min.x - r.Min.x, 8.0f) << entry;
        EXPECT_LE(text.Max.x, r.Max.x) << entry;
    }
}

}  // namespace
}  // namespace vantorel
