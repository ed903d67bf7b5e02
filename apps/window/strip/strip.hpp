// The captures and scenes strip under the preview: its state in the
// application object, its per-frame bookkeeping and its drawing.
#pragma once

#include "core/result.hpp"
#include "receiver/capture/files.hpp"
#include "receiver/engine/engine.hpp"
#include "receiver/pictures/pictures.hpp"

#include <imgui.h>
#include <imgui_internal.h>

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

class ReceiverApp;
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

struct ThumbState {
    enum Kind { Pending, Loaded, Failed };
    Kind kind = Pending;
    std::unique_ptr<ThumbTexture> texture;  // Loaded only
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
};

namespace strip {

// Gallery tiles and rescans.
inline constexpr auto kRescanEvery = std::chrono::seconds(5);
inline constexpr auto kSnapshotWait = std::chrono::seconds(2);
inline constexpr auto kNoticeLife = std::chrono::seconds(8);
inline constexpr auto kBaselineAfter = std::chrono::milliseconds(1500);

// The strip's bookkeeping, once a frame before any panel is drawn.
void update_captures(ReceiverApp& app, const EngineStatus& status);

// Draws the strip inside the frame the central panel made for it.
void strip_panel(const ImRect& frame, ReceiverApp& app, const EngineStatus& status);

void set_notice(ReceiverApp& app, std::string text);
void set_error_notice(ReceiverApp& app, std::string text);

// Drops a held snapshot frame, asks the engine for the next one and notes
// the time of the request.
void request_snapshot(ReceiverApp& app);

// Opens a file or folder with the desktop's default program, not waiting.
void open_in_explorer(const std::filesystem::path& path);

// Whether `later` is more than `span` after `earlier` (negative spans count
// as zero).
bool more_than(Clock::time_point earlier, Clock::time_point later, Clock::duration span);

// The file as it is now (regular files only).
std::optional<FileIdentity> identify(const std::filesystem::path& path);

// Moves the gallery file to the trash when it is still the file the menu
// was opened on; the notice tells how it went and the gallery is listed
// again either way.
void delete_capture(ReceiverApp& app, const FileIdentity& file, const std::string& name);

// Layout figures, for the strip and its tests.
float tile_width(float section_width);
float tile_height(float tile_width);
// The texture range that centre-crops a w x h picture to the tile's 1.6:1.
ImRect crop_uv(uint32_t width, uint32_t height);
// "Stop  mm:ss" for an elapsed time in whole seconds.
std::string stop_label(int64_t elapsed_seconds);

// The sections (all on the GUI thread, inside the strip's frame).
void strip_halves(ReceiverApp& app, const EngineStatus& status, float width);
void captures_section(ReceiverApp& app, const EngineStatus& status, float width);
void captures_header(ReceiverApp& app, const EngineStatus& status, float width);
void captures_row(ReceiverApp& app, bool video_flowing, float width);
// Take snapshot; true when clicked.
bool snapshot_button(bool enabled);
// The gallery item menu's entries for one file.
void capture_item_menu(ReceiverApp& app, const FileIdentity& file, const std::string& name);

// --- scenes -----------------------------------------------------------------

// The current phone's State, Capabilities and camera, when the phone's
// State names one of its listed cameras.
struct PhoneContext {
    State state;
    Capabilities capabilities;
    Camera camera;
};
std::optional<PhoneContext> phone_context(const EngineStatus& status);
SceneSummary scene_summary(const State& state, const Effects& effects);

void scenes_section(ReceiverApp& app, const EngineStatus& status, float width);
// "4K · 30 · Studio", "1080p · 30 · Original", ...
std::string scene_caption(const Scene& scene);

// The frame rate of the list nearest the wanted one (the earlier on a tie).
uint32_t nearest_fps(const std::vector<uint32_t>& rates, uint32_t wanted);
// The Configure that sets the scene up as far as the phone can.
Configure fit_scene(const Scene& scene, const PhoneContext& phone);
void apply_scene(ReceiverApp& app, size_t slot, const Scene& scene, const PhoneContext& phone);

Scene scene_from_status(std::string name, const State& state, const Camera& camera, const Effects& effects);
// One slot's change: put a scene, rename it, or empty it.
struct SlotChange {
    enum Kind { Put, Rename, Clear };
    Kind kind = Put;
    Scene scene;       // Put
    std::string name;  // Rename
};
// Changes the slot in the engine's settings and saves them; a failed save is
// told in the notice line. A slot past the list's end is left alone.
void write_scene_slot(ReceiverApp& app, size_t slot, const SlotChange& change);
void scene_menu(ReceiverApp& app, const std::optional<PhoneContext>& phone, size_t slot, const Scene& scene,
                const std::optional<SceneSummary>& current);

}  // namespace strip
}  // namespace vantorel
