// The captures model: advanced once a frame on the GUI thread, which never
// waits for another thread here. Snapshots are written and thumbnails made
// on threads of their own; their results are polled.
#include "apps/window/state/screen_state.hpp"
#include "apps/window/strip/strip.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/shell/desktop.hpp"
#include "receiver/capture/snapshot.hpp"
#include "receiver/pictures/video_thumbnail.hpp"

#include <sys/stat.h>

#include <cmath>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
const log::ModuleLogger logger{"vantorel_app::strip"};

// The thumbnail thread's body: one file, one result, nothing escapes.
void thumbnail_thread(std::shared_ptr<ThumbnailChannel> channel, fs::path path, bool is_picture,
                      std::shared_ptr<std::atomic<bool>> done) {
    // The result starts without an image, and a failed decode is sent in that form, so the GUI
    // thread learns of the failure too.
    ThumbnailResult result{path, std::nullopt};
    try {
        result.image = pictures::capture_thumbnail(path, is_picture);
    } catch (...) {
        result.image.reset();
    }
    try {
        channel->send(std::move(result));
    } catch (...) {
    }
    // Set last, on every way out: reap_thumbnail_threads joins only threads with this flag, so the
    // join has almost nothing left to wait for.
    done->store(true);
}

std::string file_name_text(const fs::path& path) {
    const std::string name = path.filename().string();
    return text::escape_control(name);
}

// Size and modification time in nanoseconds: 2 s and 5 ns become 2000000005. Two stamps that
// differ mean the file has changed; no stamp means it could not be read.
std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Lists the folder, drops thumbnail entries that no longer apply, then starts one thread for each
// listed file without an entry. Dropping comes first so that a failed file which has changed is
// decoded again in the same pass.
void rescan(ScreenState& app, const EngineStatus& status) {
    StripState& s = app.strip_state;
    s.last_scan = app.now();
    s.entries = capture::list_captures(status.settings.captures_dir, capture::kGalleryEntries);
    for (auto it = s.thumbs.begin(); it != s.thumbs.end();) {
        const bool listed = std::any_of(s.entries.begin(), s.entries.end(),
                                        [&](const CaptureEntry& e) { return e.path == it->first; });
        // A file that was too large or broken costs its decode again only
        // once it changed (a copy still being written, say).
        const bool retry = it->second.kind == ThumbState::Failed &&
                           (!it->second.stamp || stamp_of(it->first) != it->second.stamp);
        if (!listed || retry) {
            // Erasing a loaded entry also gives up its texture. Erasing a pending one does not
            // stop its thread; the result still arrives later.
            it = s.thumbs.erase(it);
        } else {
            ++it;
        }
    }
    for (const CaptureEntry& entry : s.entries) {
        // Any entry, pending ones included, blocks a second thread for the same file.
        if (s.thumbs.contains(entry.path)) continue;
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            // std::thread copies its arguments, so the worker does not depend on the entry list,
            // and its shared pointer keeps the channel alive.
            std::thread t(thumbnail_thread, s.thumbnails, entry.path, entry.is_picture, done);
            s.thumbnail_threads.push_back({std::move(t), std::move(done)});
            // Written after the thread has started, yet its result cannot be overtaken: results
            // are taken on this same thread, later in the frame.
            s.thumbs[entry.path] = ThumbState{ThumbState::Pending, nullptr, stamp_of(entry.path)};
            ++s.thumbnail_jobs_started;
        } catch (const std::exception& e) {
            // No thread: the tile stays a placeholder and the next rescan
            // tries again.
            logger()->warn("no thumbnail thread: {}", e.what());
        }
    }
}

void reap_thumbnail_threads(StripState& s) {
    for (auto it = s.thumbnail_threads.begin(); it != s.thumbnail_threads.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = s.thumbnail_threads.erase(it);
        } else {
            ++it;
        }
    }
}

// Turns finished images into textures, which is done here on the GUI thread and not on the
// workers.
void take_thumbnails(ScreenState& app) {
    StripState& s = app.strip_state;
    for (ThumbnailResult& r : s.thumbnails->drain()) {
        // Assumes failure until a texture exists, so a missing image, a zero side and a refused
        // texture all end as Failed. The stamp is carried over from the pending entry, since
        // rescan needs it to decide on a retry.
        ThumbState state{ThumbState::Failed, nullptr, std::nullopt};
        if (auto job = s.thumbs.find(r.path); job != s.thumbs.end()) state.stamp = job->second.stamp;
        if (r.image && r.image->width > 0 && r.image->height > 0) {
            const ImTextureID id = app.textures().create(r.path.string(), r.image->width, r.image->height, r.image->rgba);
            if (id) {
                state.kind = ThumbState::Loaded;
                state.texture = std::make_unique<ThumbTexture>(app.textures(), id, r.image->width, r.image->height);
            }
        }
        s.thumbs[r.path] = std::move(state);  // a Loaded value replaced here releases its texture
    }
}

// Works in two stages that can follow each other in one frame: a waiting request becomes a writer
// thread once a frame is there, and a finished writer becomes a notice.
void collect_snapshot(ScreenState& app, const EngineStatus& status) {
    StripState& s = app.strip_state;
    if (s.snapshot_requested_at) {
        std::optional<SnapshotFrame> frame = video::take_snapshot(*app.engine.frames);
        if (frame) {
            s.snapshot_requested_at.reset();
            const fs::path folder = capture::pictures_dir(status.settings.captures_dir);
            // The task owns the folder and the frame, so it needs nothing from the screen state.
            // An exception in it is stored in the future and appears at get(). The future must be
            // taken before the task moves into the thread.
            std::packaged_task<Result<fs::path>()> task(
                [folder, frame = std::move(*frame)]() { return capture::save_snapshot_file(folder, frame); });
            auto future = task.get_future();
            try {
                s.snapshot_job = StripState::SnapshotJob{std::thread(std::move(task)), std::move(future)};
            } catch (const std::exception&) {
                strip::set_error_notice(app, "Couldn't save the snapshot.");
            }
        } else if (strip::more_than(*s.snapshot_requested_at, app.now(), strip::kSnapshotWait)) {
            // Given up: a frame minutes later must not be copied and held.
            video::cancel_snapshot(*app.engine.frames);
            s.snapshot_requested_at.reset();
            strip::set_error_notice(app, "No picture to capture yet.");
        }
    }
    if (s.snapshot_job &&
        s.snapshot_job->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        // The job is moved out and its slot cleared before the result is read, so a failed save
        // still frees the snapshot button. The result is ready by now, so the join is short.
        StripState::SnapshotJob job = std::move(*s.snapshot_job);
        s.snapshot_job.reset();
        job.thread.join();
        try {
            Result<fs::path> saved = job.result.get();
            if (saved) {
                strip::set_notice(app, "Snapshot saved: " + file_name_text(*saved));
                // Clearing the scan time makes update_captures rescan later in this same call, so
                // the new file gets its tile at once.
                s.last_scan.reset();
            } else {
                strip::set_error_notice(app, "Couldn't save the snapshot: " + text::escape_control(saved.error().message()));
            }
        } catch (...) {
            strip::set_error_notice(app, "Couldn't save the snapshot.");
        }
    }
}

}  // namespace

namespace strip {

// Strictly more: with a span of 5 s, exactly 5 s is not yet enough. A later time that lies before
// the earlier one counts as no time passed.
bool more_than(Clock::time_point earlier, Clock::time_point later, Clock::duration span) {
    const auto passed = later > earlier ? later - earlier : Clock::duration::zero();
    return passed > span;
}

// There is a single notice, so a new one replaces the old at once and starts a fresh display time.
void set_notice(ScreenState& app, std::string text) {
    app.strip_state.notice = Notice{std::move(text), false, app.now()};
}

void set_error_notice(ScreenState& app, std::string text) {
    app.strip_state.notice = Notice{std::move(text), true, app.now()};
}

// The stored time marks the request as open; collect_snapshot polls for the frame while it is set
// and measures the waiting limit from it.
void request_snapshot(ScreenState& app) {
    video::request_snapshot(*app.engine.frames);
    app.strip_state.snapshot_requested_at = app.now();
}

void open_in_explorer(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (auto st = shell::open_path(ec ? path : absolute); !st) {
        logger()->warn("could not open {}: {}", text::escape_control(path.string()), st.error().message());
    }
}

// lstat looks at the path itself, so a symbolic link is turned down instead of being followed.
// Device, inode and modification time together tell apart a file that was replaced or rewritten
// under the same name.
std::optional<FileIdentity> identify(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{path, st.st_dev, st.st_ino,
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Repeats the checks at the moment of the click, because the menu may have been open for a while.
// The scan time is cleared first, so every outcome, refusals included, leads to a fresh listing.
void delete_capture(ScreenState& app, const FileIdentity& file, const std::string& name) {
    StripState& s = app.strip_state;
    s.last_scan.reset();
    const auto now = identify(file.path);
    if (!now || !(*now == file)) {
        set_error_notice(app, "Couldn't move " + name + " to the Trash: it changed since the menu was opened.");
        return;
    }
    // Tested again here so that the file being recorded stays put whatever the menu row showed.
    if (auto recording = capture::status(*app.engine.recorder); recording && recording->path == file.path) {
        set_error_notice(app, "Stop the recording before deleting it.");
        return;
    }
    if (auto trashed = shell::move_to_trash(file.path); !trashed) {
        set_error_notice(app, "Couldn't move " + name + " to the Trash: " +
                                  text::escape_control(trashed.error().message()));
        return;
    }
    set_notice(app, "Moved " + name + " to the Trash.");
}

// Meant to run once a frame, and its order matters: the steps that can clear last_scan come before
// the rescan test. Notices set later in the call replace earlier ones.
void update_captures(ScreenState& app, const EngineStatus& status) {
    StripState& s = app.strip_state;
    Recorder& recorder = *app.engine.recorder;
    // 1-3: finished recordings and the recorder's notice.
    const auto saved = capture::take_finished(recorder);
    if (auto notice = capture::take_notice(recorder)) set_notice(app, text::escape_control(*notice));
    if (!saved.empty()) s.last_scan.reset();
    // A scene change's save, written on the engine's saver thread.
    settle_scene_save(app);
    // 4-5: the snapshot request and its writer.
    collect_snapshot(app, status);
    // 6: the gallery.
    if (!s.last_scan || more_than(*s.last_scan, app.now(), kRescanEvery)) rescan(app, status);
    reap_thumbnail_threads(s);
    // 7: thumbnails that came in.
    take_thumbnails(app);
    // 8: the notice's life.
    if (s.notice && more_than(s.notice->shown_at, app.now(), kNoticeLife)) s.notice.reset();
    // 9: what the phone reports a while after a scene was applied.
    if (s.applied.applied_at && !s.applied.baseline && more_than(*s.applied.applied_at, app.now(), kBaselineAfter) &&
        status.session && status.session->state) {
        // Taken once per applied scene, since an existing baseline blocks this branch. If the
        // phone has not reported a state when the delay ends, later frames try again.
        s.applied.baseline = scene_summary(*status.session->state, status.settings.effects);
    }
}

// Reduces a state to coarse values, so small differences in zoom or bitrate do not make two
// summaries differ: zooms of 1.96 and 2.04 both become 20 tenths.
SceneSummary scene_summary(const State& state, const Effects& effects) {
    SceneSummary s;
    s.camera = state.camera;
    s.codec = state.codec;
    s.effects = effects;
    s.bitrate_100k = state.bitrate / 100000;
    const double tenths = std::round(state.zoom * 10.0);
    // Converting NaN or an out-of-range double to an integer is undefined, so these cases are
    // settled first. The limit is 2^63, one above INT64_MAX, hence the test with >=.
    if (std::isnan(tenths)) {
        s.zoom_tenths = 0;
    } else if (tenths >= 9.2233720368547758e18) {
        s.zoom_tenths = INT64_MAX;
    } else if (tenths <= -9.2233720368547758e18) {
        s.zoom_tenths = INT64_MIN;
    } else {
        s.zoom_tenths = static_cast<int64_t>(tenths);
    }
    s.width = state.width;
    s.height = state.height;
    s.fps = state.fps;
    s.mirror = state.mirror;
    s.torch = state.torch;
    s.stabilization = state.stabilization;
    return s;
}

}  // namespace strip
}  // namespace vantorel
