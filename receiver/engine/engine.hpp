// The receiver engine as the windowed program drives it: the shared records
// behind the Engine handle, the operations the window and the tray call, the
// status snapshot, and the engine's two long-lived threads (discovery and
// the worker that builds the output and runs the phone sessions).
//
// No queue stands between the window and the engine: every operation takes
// the locks it needs, returns at once and never waits for the phone; what
// needs the network goes through the session's sender, and changing the
// virtual camera of the running output runs on a short-lived thread.
//
// Lock order, where two are held at once: the camera lock before the engine
// state; the engine state before the effects slot and before the output
// slot. The engine state's lock is always released before the
// current-session slot is taken, and no lock the window takes is held across
// network or disk I/O. The settings file is written by the engine's saver
// thread, never by the thread that changed the settings.
#pragma once

#include "core/result.hpp"
#include "platform/net/address.hpp"
#include "receiver/capture/recorder.hpp"
#include "receiver/media/effects.hpp"
#include "receiver/media/frame_slots.hpp"
#include "receiver/media/output.hpp"
#include "receiver/phone/discovery.hpp"
#include "receiver/phone/messages.hpp"
#include "receiver/phone/session.hpp"
#include "receiver/settings/saver.hpp"
#include "receiver/settings/settings.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantorel {

struct VirtualMicrophone;

// What the worker connects to.
struct ConnectTarget {
    enum Variant {
        None,     // nothing
        Auto,     // look for a phone: the last used one when listed, else the first by name
        Phone,    // one phone, by its display name
        Address,  // an IPv4 or IPv6 address with port
    };
    Variant variant = None;
    std::string phone;           // Phone only
    net::SocketAddress address;  // Address only

    ConnectTarget(Variant v = None) : variant(v) {}
    static ConnectTarget named(std::string name);
    static ConnectTarget at(const net::SocketAddress& address);
    bool operator==(const ConnectTarget&) const = default;
};

// The virtual camera's state.
struct CameraStatus {
    enum Variant {
        Starting,  // until the worker first builds its output
        Ready,     // `text` is the camera's friendly name
        Failed,    // `text` is the message for the user
        Stopped,   // the user stopped it
    };
    Variant variant = Starting;
    std::string text;

    CameraStatus(Variant v = Starting, std::string text = {}) : variant(v), text(std::move(text)) {}
    bool operator==(const CameraStatus&) const = default;
};

// The engine's state, all under one lock (SharedEngineState).
struct EngineState {
    Settings settings;
    ConnectTarget target;
    std::vector<PhoneEntry> phones;         // the last scan's, by name
    std::optional<std::string> connecting;  // the phone the worker is connecting (or connected) to
    std::optional<std::string> error;       // the text the window shows
    CameraStatus camera;
    bool output_dirty = false;    // the output must be rebuilt
    bool camera_stopped = false;  // the user stopped the virtual camera
    // What the running output's virtual camera was last made as (stopped or
    // not); absent without an output or when it must be made again.
    std::optional<bool> camera_applied;
    bool camera_thread = false;  // a camera thread runs
    uint64_t settings_version = 0;  // counts every change of `settings`; the saver's record numbers
};

struct SharedEngineState {
    std::mutex mutex;
    EngineState state;

    // Held by whoever changes the running output's virtual camera (the
    // worker's rebuild, the camera thread), across the change; never by the
    // window.
    std::mutex camera_mutex;

    // Runs fn(EngineState&) under the lock. Nothing slow inside.
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex);
        return fn(state);
    }
};

// The running output, or none until the worker has built one.
class OutputSlot {
public:
    std::shared_ptr<VideoOutput> get() const;
    // Stores an output; the one it replaces is released after the lock.
    void put(std::shared_ptr<VideoOutput> output);
    // Empties the slot and gives what it held.
    std::shared_ptr<VideoOutput> take();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<VideoOutput> output_;
};

namespace engine {
class Threads;
}

// The handle on the engine. Copies share every record except `microphone`,
// whose text is copied; each record lives as long as its last holder.
struct Engine {
    std::shared_ptr<SharedEngineState> state;
    std::shared_ptr<CurrentSession> session;
    std::shared_ptr<FrameSlots> frames;
    std::shared_ptr<EffectsSlot> effects;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<OutputSlot> output;
    // Writes settings.json on its own thread.
    std::shared_ptr<SettingsSaver> saver;
    // A virtual microphone, or the text why there is none (always the text
    // on this platform).
    std::variant<std::shared_ptr<VirtualMicrophone>, std::string> microphone;
    // The engine's own threads; only engine::stop_for_tests uses it to end them.
    std::shared_ptr<engine::Threads> threads;
};

// Copies of what the current session keeps.
struct SessionInfo {
    std::optional<Hello> hello;
    Capabilities capabilities;  // empty until the phone sends its own
    std::optional<State> state;
    std::optional<StreamFormat> stream_format;
    std::optional<AudioFormat> audio_format;
    std::optional<double> rtt_ms;
    std::optional<net::SocketAddress> address;
    uint64_t serial = 0;  // the session's own number (Session::serial)
    uint64_t frames_decoded = 0;
    uint64_t frames_skipped = 0;
    uint64_t video_bytes = 0;
    uint64_t audio_packets = 0;
};

// A snapshot of the engine; nothing in it changes afterwards.
struct EngineStatus {
    Settings settings;
    ConnectTarget target;
    std::vector<PhoneEntry> phones;
    std::optional<std::string> connecting;
    std::optional<std::string> error;
    CameraStatus camera;
    std::optional<std::string> mic_error;  // absent only with a virtual microphone
    std::optional<SessionInfo> session;    // present while a session is current
};

namespace engine {

// The engine's own waits and texts.
inline constexpr auto kNothingToConnectWait = std::chrono::milliseconds(200);
inline constexpr auto kAfterSessionWait = std::chrono::milliseconds(800);
inline constexpr auto kAfterBuildFailureWait = std::chrono::seconds(2);
inline constexpr auto kScanWindow = std::chrono::seconds(2);
inline constexpr auto kScanPauseIdle = std::chrono::seconds(1);
inline constexpr auto kScanPauseInSession = std::chrono::seconds(8);
inline constexpr const char* kCameraName = "Vantorel";
inline constexpr const char* kNoMicrophone = "the phone's microphone is not available on this system yet";

// --- start and threads --------------------------------------------------

// Builds the engine from the loaded settings and starts its discovery and
// worker threads (detached, never joined). Connects at once to `Auto` when
// the settings' auto_connect is on, else to nothing.
Engine start(Settings settings);

// The worker thread's body: runs engine::run_worker.
void worker_thread(Engine engine);
// Passes for as long as the process runs: rebuilds the output when needed,
// resolves the target, connects, runs the session, settles and waits.
void run_worker(Engine engine);
// The discovery thread's body: a 2 s scan, then 1 s of pause while no
// session exists and 8 s while one does, for ever.
void discovery_loop(std::shared_ptr<SharedEngineState> state, std::shared_ptr<CurrentSession> session,
                    std::shared_ptr<Threads> threads);

// For tests only (the windowed program never stops its engine): raises the
// engine's stop flag, which every wait of its threads checks, ends the
// session, and waits up to `limit` until the discovery thread, the worker and
// every short-lived sender have ended and every settings change was saved;
// the output slot is emptied. True when all of them ended in time.
bool stop_for_tests(const Engine& engine, std::chrono::milliseconds limit);

// --- operations (any thread; none waits for the phone) --------------------

// Sets the target, clears the visible error and ends the running session,
// also when the target is the one already set.
void connect(const Engine& engine, ConnectTarget target);
// Connects as connect does, but only while the engine has no target: a
// target already set (any phone, a picked phone, a typed address) stays, and
// its session goes on. True when the target was set.
bool connect_if_idle(const Engine& engine, ConnectTarget target);
// Shuts the current session's connection down, which ends its receive loop.
void kick_session(CurrentSession& slot);
// Queues the Configure for the current session's sender; dropped without a
// session.
void send_configure(CurrentSession& slot, Configure configure);
// Queues a keyframe request for the current phone.
void request_keyframe(CurrentSession& slot);

// The operations that change the settings hand the whole new record to the
// engine's saver and return at once; the file always ends with the newest
// settings. Each gives the change's ticket, through which save_outcome tells
// whether the file holds it yet or why it could not be written (the
// engine's copy is changed either way).
struct SaveTicket {
    uint64_t version = 0;  // the record's number; 0: nothing to save
};

// Clamps the effects into the effects slot (the next decoded frame uses
// them), copies them into the engine's settings and, with `save`, saves.
SaveTicket set_effects(const Engine& engine, const Effects& effects, bool save);
// Updates the effect tables and the engine's copy, then saves; a new size,
// frame rate, decoding choice or device marks the output for rebuilding and
// ends the session.
SaveTicket apply_settings(const Engine& engine, Settings settings);
// What the Settings window edits, written into the engine's current record
// (everything else in it, changed since the window copied it, stays), with
// the output rebuilt and the session ended as apply_settings does.
SaveTicket apply_settings_fields(const Engine& engine, const Settings& edited);
// Copies the fields the Settings window edits from `from` into `into`.
void copy_window_fields(const Settings& from, Settings& into);
// Applies a change to the engine's settings under its lock, then saves.
SaveTicket update_settings(const Engine& engine, const std::function<void(Settings&)>& change);
// Stores the phone's name as the last used phone and saves.
SaveTicket remember_phone(const Engine& engine, std::string name);
// Nothing while the change is still on its way to the file; success once
// the file holds it (or a newer record); else why the newest save that
// should have held it failed.
std::optional<Status> save_outcome(const Engine& engine, SaveTicket ticket);
// Saves the newest settings now and waits until they are on disk or their
// save failed, or until the deadline; their save's outcome. The end of the
// program calls it so no change is lost.
Status flush_settings(const Engine& engine,
                      SettingsSaver::Clock::time_point deadline = SettingsSaver::Clock::time_point::max());
// Starts or stops the virtual camera: the wish is stored at once and a
// short-lived camera thread makes the running output follow it (without an
// output, the worker's next build does). Starting it again after it failed
// tries again.
void set_camera(const Engine& engine, bool on);
// The virtual camera an output is built with: with `on`, the registered
// camera (Ready with its name, and the Wincam kind) or why registering
// failed (Failed, no kind); without it, Stopped and no kind.
struct VirtualCamera {
    CameraStatus camera;
    OutputKind kind;
};
VirtualCamera register_virtual_camera(bool on);
// Starts recording the current phone's stream into the videos folder.
Status start_recording(const Engine& engine);
// The snapshot the window takes every frame.
EngineStatus status(const Engine& engine);

// The camera thread's body: until the running output's virtual camera is
// what the user wishes (or there is no output), registers or stops it and
// replaces the output's virtual-camera pipeline.
void follow_camera_wish(const Engine& engine);

// --- the worker's decisions, on its copy of the state ----------------------

// A phone to connect to: its display name and address.
struct PassTarget {
    std::string name;
    net::SocketAddress address;
};

// None: nothing; Auto: the phone named last_phone when listed, else the
// first listed; Phone: the listed phone of that exact name; Address: the
// address, named by its text.
std::optional<PassTarget> resolve_target(const ConnectTarget& target, const std::vector<PhoneEntry>& phones,
                                         const std::optional<std::string>& last_phone);

// Whether the user's wish moved from `before` to `now`: another variant,
// another phone name, or another address (family, IP, port, and for IPv6
// flow information and scope).
bool target_changed(const ConnectTarget& before, const ConnectTarget& now);

// Equal family, IP and port, and for IPv6 flow information and scope.
bool same_address(const net::SocketAddress& a, const net::SocketAddress& b);

// "Couldn't reach {}. Make sure Vantorel is open on the phone and both are
// on the same Wi-Fi." with the name made safe for the window.
std::string unreachable_text(std::string_view name);

}  // namespace engine
}  // namespace vantorel
