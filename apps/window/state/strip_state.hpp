// The strip's state, kept in the application object between frames: the
// gallery list and its thumbnails, the notice line, the pending snapshot and
// the threads that write snapshots and make thumbnails, and the scene fields.
// The strip's screens (apps/window/strip/) advance and draw it.
#pragma once

#include "core/result.hpp"
#include "receiver/capture/files.hpp"
#include "receiver/engine/engine.hpp"
#include "receiver/pictures/pictures.hpp"

#include <imgui.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel {

class TextureStore;

namespace strip {
using Clock = std::chrono::steady_clock;
}

// The line under the captures row.
struct Notice {
    std::string text;
    bool error = false;
    strip::Clock::time_point shown_at;
};

// What a thumbnail thread sends back: the job's path and its picture, if any.
struct ThumbnailResult {
    std::filesystem::path path;
    std::optional<pictures::Image> image;
};

// The thumbnail threads' channel to the GUI thread: unbounded, never waited
// on; a thread that outlives the window drops its result into it unseen.
class ThumbnailChannel {
public:
    void send(ThumbnailResult result);
    // Everything sent so far, without waiting.
    std::vector<ThumbnailResult> drain();

private:
    std::mutex mutex_;
    std::deque<ThumbnailResult> queue_;
};

// A gallery picture's texture; released when this goes.
class ThumbTexture {
public:
    ThumbTexture(TextureStore& store, ImTextureID id, uint32_t width, uint32_t height)
        : store_(&store), id_(id), width_(width), height_(height) {}
    ~ThumbTexture();
    ThumbTexture(const ThumbTexture&) = delete;
    ThumbTexture& operator=(const ThumbTexture&) = delete;

    ImTextureID id() const { return id_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    TextureStore* store_;
    ImTextureID id_;
    uint32_t width_, height_;
};

// A file's size and modification time: a thumbnail that failed is tried
// again only once either changed.
struct FileStamp {
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

struct ThumbState {
    enum Kind { Pending, Loaded, Failed };
    Kind kind = Pending;
    std::unique_ptr<ThumbTexture> texture;  // Loaded only
    std::optional<FileStamp> stamp;          // the file as it was when its job started
};

// The file a gallery menu was opened on, as it was then: Delete acts on
// this file only, and refuses when something else is at its path by now.
struct FileIdentity {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The phone's settings reduced for comparing with what a scene set.
struct SceneSummary {
    std::string camera;
    std::string codec;
    Effects effects;
    uint64_t bitrate_100k = 0;
    int64_t zoom_tenths = 0;
    uint32_t width = 0, height = 0, fps = 0;
    bool mirror = false, torch = false, stabilization = false;
};
bool operator==(const SceneSummary& a, const SceneSummary& b);

// The scene applied or saved last, and what the phone said shortly after.
struct AppliedScene {
    std::optional<size_t> slot;
    std::optional<strip::Clock::time_point> applied_at;
    std::optional<SceneSummary> baseline;
};

struct SceneRename {
    size_t slot = 0;
    std::string text;
};

// The strip's state, kept in the application object.
struct StripState {
    StripState();
    ~StripState();  // waits for the snapshot writer and the thumbnail threads
    StripState(const StripState&) = delete;
    StripState& operator=(const StripState&) = delete;

    std::vector<CaptureEntry> entries;  // newest first, at most 6
    std::map<std::filesystem::path, ThumbState> thumbs;
    std::shared_ptr<ThumbnailChannel> thumbnails = std::make_shared<ThumbnailChannel>();
    std::optional<Notice> notice;
    std::optional<strip::Clock::time_point> last_scan;
    std::optional<strip::Clock::time_point> snapshot_requested_at;

    struct SnapshotJob {
        std::thread thread;
        std::future<Result<std::filesystem::path>> result;
    };
    std::optional<SnapshotJob> snapshot_job;

    // Thumbnail threads still to be joined: each sets its flag at its end.
    struct ThumbnailThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<ThumbnailThread> thumbnail_threads;
    uint64_t thumbnail_jobs_started = 0;  // for tests and logs

    // The gallery menu's file, from the frame that opened the menu.
    std::optional<FileIdentity> menu_file;
    ImVec2 menu_size{200.0f, 120.0f};  // the menu's size when last drawn

    AppliedScene applied;
    std::optional<SceneRename> rename;
    // The newest scene change still on its way to the settings file.
    std::optional<engine::SaveTicket> scene_save;
};

}  // namespace vantorel
