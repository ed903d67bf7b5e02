// Recording start, stop, status and the finisher that completes each file.
#include "receiver/capture/recorder.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "receiver/capture/files.hpp"
#include "receiver/capture/mp4_orientation.hpp"

#include <gst/app/gstappsrc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

const log::ModuleLogger logger{"vantorel_receiver::capture"};

constexpr const char* kAudioCaps = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";
// A program that is killed never finishes its recording, so the file has to
// play as it stands at every moment, up to its last second or so. An MP4 keeps its one index for the end; in
// fragments of 1 s each second gets its own, and a finished file is still
// one MP4 with its duration in its header. Matroska needs nothing: its
// blocks play as they are written. The file sink hands each buffer to the
// system at once instead of holding up to 64 KiB (seconds of a low bit rate)
// that a kill would lose.
constexpr const char* kMp4Muxer = "mp4mux fragment-duration=1000";
constexpr const char* kUnbuffered = "buffer-mode=unbuffered";
// Tried in this order; the first one GStreamer has is used.
constexpr std::array<const char*, 3> kAacEncoders = {"fdkaacenc", "avenc_aac", "faac"};

std::optional<std::string> find_aac_encoder() {
    for (const char* name : kAacEncoders) {
        if (gst::Ref<GstElementFactory> factory{gst_element_factory_find(name)}) return std::string(name);
    }
    return std::nullopt;
}

// "rotate-90", "flip-rotate-0": the orientation the player applies.
std::string orientation_tag(const StreamFormat& format) {
    return std::string(format.mirror ? "flip-" : "") + "rotate-" + std::to_string(format.rotation % 360);
}

// A file name for the window, with bytes that are not UTF-8 replaced.
std::string display_name(const fs::path& path) {
    return text::valid_utf8(path.filename().string());
}

std::string log_path(const fs::path& path) { return text::escape_control(path.string()); }

// The empty file that capture::file_name claimed for a start that failed
// (or that the file sink had just created): nothing may stay behind.
void discard_empty_file(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

// mp4mux drops the orientation tag; players read it from the video track's
// header, so every movie header the muxer writes gets the matrix on its way
// to the file: the first one, which a killed recording keeps, and any it
// writes again at the end.
GstPadProbeReturn orient_movie_header(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    uint8_t head[8];
    // A movie header comes as one buffer holding exactly its box.
    if (gst_buffer_extract(buffer, 0, head, sizeof head) != sizeof head || std::memcmp(head + 4, "moov", 4) != 0 ||
        ((gsize{head[0]} << 24) | (gsize{head[1]} << 16) | (gsize{head[2]} << 8) | head[3]) !=
            gst_buffer_get_size(buffer)) {
        return GST_PAD_PROBE_OK;
    }
    const auto packed = GPOINTER_TO_UINT(data);
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return GST_PAD_PROBE_OK;
    if (auto st = capture::orient_movie(std::span<uint8_t>(map.data, map.size), packed & 0xffff, (packed >> 16) != 0);
        !st) {
        logger()->warn("could not write the orientation of the recording: {}", st.error().message());
    }
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

Status orient_mp4(GstElement* pipeline, const StreamFormat& format) {
    if (format.rotation % 360 == 0 && !format.mirror) return {};
    gst::Ref<GstElement> mux{gst_bin_get_by_name(GST_BIN(pipeline), "mux")};
    if (!mux) return Error("recording pipeline has no muxer");
    gst::Ref<GstPad> src{gst_element_get_static_pad(mux.get(), "src")};
    if (!src) return Error("recording muxer has no output");
    const guint packed = (format.rotation % 360) | (format.mirror ? 1u << 16 : 0u);
    gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, orient_movie_header, GUINT_TO_POINTER(packed), nullptr);
    return {};
}

Result<ActiveRecording> build_recording(const fs::path& path, const StreamFormat& format, bool audio,
                                        CaptureFormat container) {
    if (auto st = capture::create_folder(path.parent_path()); !st) return std::move(st).error();
    if (auto st = gst::init(); !st) return std::move(st).error();

    const bool hevc = format.codec == "hevc";
    std::string audio_branch;
    if (audio) {
        if (auto encoder = find_aac_encoder()) {
            audio_branch = std::string(" appsrc name=asrc is-live=true format=time caps=") + kAudioCaps +
                           " ! audioconvert ! " + *encoder + " ! aacparse ! mux.";
        } else {
            logger()->warn("no AAC encoder found (install gst-libav); recording without sound");
        }
    }
    // Only fixed texts and numbers go into the description; the file path is
    // set as a property below.
    const std::string description =
        std::string("appsrc name=src is-live=true format=time caps=") + (hevc ? "video/x-h265" : "video/x-h264") +
        ",stream-format=byte-stream,alignment=au ! " + (hevc ? "h265parse" : "h264parse") +
        " ! taginject tags=\"image-orientation=" + orientation_tag(format) + "\" ! " +
        (container == CaptureFormat::mkv ? "matroskamux" : kMp4Muxer) + " name=mux ! filesink name=file " +
        kUnbuffered + audio_branch;

    auto parsed = gst::parse_launch(description);
    if (!parsed) {
        // The user reads this in the window: GStreamer's own words (which
        // element is missing) without the description around them.
        logger()->debug("{}", parsed.error().message());
        return Error(parsed.error().root_cause());
    }
    ActiveRecording rec;
    rec.pipeline = std::move(*parsed);
    if (!GST_IS_PIPELINE(rec.pipeline.get())) return Error("recording pipeline is not a pipeline");

    gst::Ref<GstElement> file{gst_bin_get_by_name(GST_BIN(rec.pipeline.get()), "file")};
    if (!file) return Error("recording pipeline has no file sink");
    // GLib file names are the bytes of the path here.
    g_object_set(file.get(), "location", path.c_str(), nullptr);
    auto src = gst::find_appsrc(rec.pipeline.get(), "src", "recording pipeline");
    if (!src) return std::move(src).error();
    rec.src = std::move(*src);
    if (auto asrc = gst::find_appsrc(rec.pipeline.get(), "asrc", "recording pipeline")) rec.asrc = std::move(*asrc);
    if (container == CaptureFormat::mp4) {
        if (auto st = orient_mp4(rec.pipeline.get(), format); !st) return std::move(st).error();
    }

    // The sinks complete their change only with the first keyframe, which
    // may be a while; a refused change shows at once.
    if (auto st = gst::start(rec.pipeline.get(), "the recording", 0); !st) {
        gst::stop(rec.pipeline.get());
        return std::move(st).error();
    }
    rec.path = path;
    rec.format = format;
    rec.container = container;
    rec.started = std::chrono::steady_clock::now();
    return rec;
}

struct FinisherInput {
    fs::path path;
    gst::Ref<GstElement> pipeline;
    gst::Ref<GstElement> src;
    gst::Ref<GstElement> asrc;
    bool had_keyframe = false;
    std::optional<std::string> reason;
};

void set_notice(Recorder& recorder, std::string text) {
    std::lock_guard lock(recorder.notice_mutex);
    recorder.notice = std::move(text);
}

// Waits until the muxer has written the end of the file: end of stream on
// the bus. Gives why not otherwise.
std::optional<std::string> wait_for_end_of_stream(GstElement* pipeline) {
    gst::Ref<GstBus> bus{gst_element_get_bus(pipeline)};
    if (!bus) return "the recording pipeline has no bus";
    const auto wait = static_cast<GstClockTime>(std::chrono::nanoseconds(capture::kFinisherWait).count());
    for (;;) {
        gst::MiniRef<GstMessage> msg{gst_bus_timed_pop(bus.get(), wait)};
        if (!msg) return "no end of stream within 5 s";
        if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) return std::nullopt;
        if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
            GError* raw = nullptr;
            gst_message_parse_error(msg.get(), &raw, nullptr);
            gst::ErrorRef err(raw);
            return std::string(err ? err->message : "the recording pipeline failed");
        }
    }
}

// The finisher thread: completes the file and says where it is, or nothing
// when there is no finished recording to show.
std::optional<fs::path> finish(Recorder& recorder, FinisherInput in) {
    gst_app_src_end_of_stream(GST_APP_SRC(in.src.get()));
    if (in.asrc) gst_app_src_end_of_stream(GST_APP_SRC(in.asrc.get()));
    const auto failure = wait_for_end_of_stream(in.pipeline.get());
    gst::stop(in.pipeline.get());
    in.asrc.reset();
    in.src.reset();
    in.pipeline.reset();

    if (!in.had_keyframe) {
        // Not a single picture came: no file is left behind.
        std::error_code ec;
        fs::remove(in.path, ec);
        if (in.reason) set_notice(recorder, "Recording stopped because " + *in.reason + ". Nothing was recorded.");
        return std::nullopt;
    }
    if (failure) {
        // The file stays as the muxer left it; it is not reported as saved.
        logger()->warn("recording {} was not completed: {}", log_path(in.path), text::escape_control(*failure));
        set_notice(recorder, "Couldn't finish recording " + display_name(in.path) + ": " + *failure);
        return std::nullopt;
    }
    logger()->info("recording saved: {}", log_path(in.path));
    if (in.reason) {
        set_notice(recorder, "Recording stopped because " + *in.reason + ". Saved " + display_name(in.path) + ".");
    }
    return in.path;
}

// The path of the recording in progress, if any.
std::optional<fs::path> recording_path(Recorder& recorder) {
    std::lock_guard lock(recorder.recording_mutex);
    if (!recorder.recording) return std::nullopt;
    return recorder.recording->path;
}

Status refuse_start(const fs::path& path, const fs::path& recording) {
    // The name claimed for this start is given back, unless it is the one
    // being recorded into.
    if (recording != path) discard_empty_file(path);
    return Error("already recording");
}

}  // namespace

Recorder::~Recorder() {
    capture::stop(*this);
    std::vector<Finisher> pending;
    {
        std::lock_guard lock(finishers_mutex);
        pending.swap(finishers);
    }
    for (auto& f : pending) {
        if (f.thread.joinable()) f.thread.join();
    }
}

namespace capture {

// Creating the folder and starting the pipeline may take long (a slow or
// sleeping disk, a file that opens late), and the session loop takes the
// recording lock for every frame: the lock is held only to look and to
// install. A start that finds a recording installed meanwhile lets its own
// pipeline go.
Status start(Recorder& recorder, const fs::path& path, const StreamFormat& format, bool audio,
             CaptureFormat container) {
    if (auto recording = recording_path(recorder)) return refuse_start(path, *recording);
    auto rec = build_recording(path, format, audio, container);
    if (!rec) {
        discard_empty_file(path);
        return std::move(rec).error();
    }
    std::optional<ActiveRecording> lost;
    std::optional<fs::path> winner;
    bool closed = false;
    {
        std::lock_guard lock(recorder.recording_mutex);
        if (recorder.closed) {
            closed = true;
            lost = std::move(*rec);
        } else if (recorder.recording) {
            winner = recorder.recording->path;
            lost = std::move(*rec);
        } else {
            recorder.recording = std::move(*rec);
        }
    }
    if (lost) {
        gst::stop(lost->pipeline.get());
        lost.reset();
        if (closed) {
            discard_empty_file(path);
            return Error("the program is ending");
        }
        return refuse_start(path, *winner);
    }
    logger()->info("recording to {}", log_path(path));
    return {};
}

bool format_changed(Recorder& recorder, const StreamFormat& format) {
    std::lock_guard lock(recorder.recording_mutex);
    if (!recorder.recording) return false;
    const StreamFormat& old = recorder.recording->format;
    return old.codec != format.codec || old.width != format.width || old.height != format.height ||
           old.rotation != format.rotation || old.mirror != format.mirror;
}

void stop(Recorder& recorder, std::optional<std::string> reason) {
    std::optional<ActiveRecording> taken;
    {
        std::lock_guard lock(recorder.recording_mutex);
        taken.swap(recorder.recording);
    }
    if (taken) finish_taken(recorder, std::move(*taken), std::move(reason));
}

void close(Recorder& recorder) {
    {
        std::lock_guard lock(recorder.recording_mutex);
        recorder.closed = true;
    }
    stop(recorder);
}

void finish_taken(Recorder& recorder, ActiveRecording taken, std::optional<std::string> reason) {
    // The sound track runs to the end of the video.
    fill_silence(taken, taken.video_end_us);

    FinisherInput input{taken.path, std::move(taken.pipeline), std::move(taken.src), std::move(taken.asrc),
                        taken.base_us.has_value(), std::move(reason)};
    // Shared with the thread, so the task is still here to run when no
    // thread can be started: the file is then finished on this thread (the
    // recorder's destructor among them) rather than the process ending.
    auto task = std::make_shared<std::packaged_task<std::optional<fs::path>()>>(
        [&recorder, input = std::move(input)]() mutable { return finish(recorder, std::move(input)); });
    Recorder::Finisher finisher;
    finisher.saved = task->get_future();
    if (auto thread = threads::try_start([task] { (*task)(); })) {
        finisher.thread = std::move(*thread);
    } else {
        logger()->warn("could not start a thread to finish the recording ({}); finishing it now",
                       thread.error().message());
        (*task)();
    }
    std::lock_guard lock(recorder.finishers_mutex);
    recorder.finishers.push_back(std::move(finisher));
}

std::optional<RecorderStatus> status(Recorder& recorder) {
    std::lock_guard lock(recorder.recording_mutex);
    if (!recorder.recording) return std::nullopt;
    return RecorderStatus{recorder.recording->path, recorder.recording->started};
}

std::optional<std::string> take_notice(Recorder& recorder) {
    std::lock_guard lock(recorder.notice_mutex);
    std::optional<std::string> out;
    out.swap(recorder.notice);
    return out;
}

bool wait_finished(Recorder& recorder, std::chrono::steady_clock::time_point deadline) {
    // Waited on outside the lock, so a stop racing with the end of the
    // program can still hand its finisher over; then put back for
    // take_finished.
    std::vector<Recorder::Finisher> waiting;
    {
        std::lock_guard lock(recorder.finishers_mutex);
        waiting.swap(recorder.finishers);
    }
    bool all = true;
    for (auto& f : waiting) all = f.saved.wait_until(deadline) == std::future_status::ready && all;
    std::lock_guard lock(recorder.finishers_mutex);
    for (auto& f : waiting) recorder.finishers.push_back(std::move(f));
    return all;
}

std::vector<fs::path> take_finished(Recorder& recorder) {
    std::vector<fs::path> saved;
    std::lock_guard lock(recorder.finishers_mutex);
    std::vector<Recorder::Finisher> running;
    for (auto& f : recorder.finishers) {
        if (f.saved.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            running.push_back(std::move(f));
            continue;
        }
        if (f.thread.joinable()) f.thread.join();
        try {
            if (auto path = f.saved.get()) saved.push_back(std::move(*path));
        } catch (...) {
            // A finisher that failed abnormally has nothing to show.
        }
    }
    recorder.finishers.swap(running);
    return saved;
}

}  // namespace capture
}  // namespace vantorel
