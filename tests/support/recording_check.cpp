/*
 * Drives a Recorder with simulated media and judges the saved files by decoding them. feed pushes
 * video and tone packets, wait_finished collects the paths once the finishers are gone, and
 * inspect reads one path back. inspect runs play, which counts decoded buffers per kind of track,
 * and then discover, which adds duration, codecs and orientation. During playback, pad callbacks
 * on GStreamer's streaming threads share a PlaybackState with play under its mutex.
 */
#include "tests/support/recording_check.hpp"

#include <gst/pbutils/pbutils.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace vantorel::testing {

namespace fs = std::filesystem;

void feed(Recorder& recorder, const std::vector<fake_phone::AccessUnit>& units, fake_phone::AudioTone* tone,
          const FeedOptions& options) {
    if (units.empty()) return;
    const uint64_t origin = units.front().pts_us;
    const auto started = std::chrono::steady_clock::now();
    uint64_t shift = 0;
    std::optional<fake_phone::AudioTone::Packet> pending;
    for (size_t i = 0; i < units.size(); ++i) {
        const auto& unit = units[i];
        // Sleeping until a time counted from the start, not for one frame's length, keeps small
        // delays from adding up. The pause is not slept: it moves the timestamps alone.
        if (options.real_time) {
            std::this_thread::sleep_until(started + std::chrono::microseconds(unit.pts_us - origin));
        }
        // From this frame on, video times carry the shift and the tone skips the same span, so
        // both clocks stay level. A packet already pending keeps its time from before the jump.
        if (i > 0 && i == options.pause_before) {
            shift = static_cast<uint64_t>(options.pause.count());
            if (tone != nullptr) tone->skip(options.pause);
        }
        const uint64_t pts = unit.pts_us + shift;
        while (tone != nullptr) {
            if (!pending) pending = tone->next();
            // Counted from origin, a packet at 30000 goes before a frame at 33333, while one at
            // 40000 stays in pending for a later frame. On equal times the video goes first.
            if (origin + pending->pts_us >= pts) break;
            capture::push_audio_packet(recorder, origin + pending->pts_us, pending->samples);
            pending.reset();
        }
        capture::push_video(recorder, pts, unit.keyframe, unit.data);
        if (i == 0 && options.after_first) options.after_first();
    }
}

std::vector<fs::path> wait_finished(Recorder& recorder, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<fs::path> saved;
    for (;;) {
        for (auto& path : capture::take_finished(recorder)) saved.push_back(std::move(path));
        {
            std::lock_guard lock(recorder.finishers_mutex);
            if (recorder.finishers.empty()) return saved;
        }
        if (std::chrono::steady_clock::now() > deadline) return saved;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

struct GObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p) g_object_unref(p);
    }
};

// Lives on play()'s stack while pad callbacks hold a plain pointer to it, so the pipeline has to
// be stopped before play() returns. The pipeline pointer is borrowed and set before playback
// starts; mutex guards decoded.
struct PlaybackState {
    std::mutex mutex;
    std::map<std::string, DecodedTrack> decoded;
    GstElement* pipeline = nullptr;
};

GstPadProbeReturn count_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<PlaybackState*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    gst::MiniRef<GstCaps> caps(gst_pad_get_current_caps(pad));
    const std::string name = caps ? gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)) : "";
    // video/x-raw is counted as video, and tracks of the same kind share one entry; another type
    // keeps its full caps name.
    const std::string kind = name.starts_with("video/") ? "video" : name.starts_with("audio/") ? "audio" : name;
    std::lock_guard lock(state->mutex);
    auto& track = state->decoded[kind];
    ++track.buffers;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        // An unset duration is the largest 64-bit value and would overflow the sum, so it counts
        // as 0. A buffer at 1.00 s lasting 0.04 s moves end to 1.04 s.
        const GstClockTime duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0;
        track.end = std::max(track.end, GST_BUFFER_PTS(buffer) + duration);
    }
    return GST_PAD_PROBE_OK;
}

void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
    auto* state = static_cast<PlaybackState*>(data);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(state->pipeline), sink);
    gst::Ref<GstPad> sink_pad(gst_element_get_static_pad(sink, "sink"));
    gst_pad_add_probe(sink_pad.get(), GST_PAD_PROBE_TYPE_BUFFER, count_buffer, state, nullptr);
    gst_pad_link(pad, sink_pad.get());
    // An element added to a running pipeline starts in the NULL state and takes no data until it
    // is brought to its parent's state.
    gst_element_sync_state_with_parent(sink);
}

std::string play(const fs::path& path, std::map<std::string, DecodedTrack>& decoded) {
    PlaybackState state;
    gst::Ref<GstElement> pipeline(gst_pipeline_new(nullptr));
    gst_object_ref_sink(pipeline.get());
    state.pipeline = pipeline.get();
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    if (src == nullptr || decode == nullptr) return "no filesrc or decodebin";
    g_object_set(src, "location", path.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), src, decode, nullptr);
    gst_element_link(src, decode);
    g_signal_connect(decode, "pad-added", G_CALLBACK(on_pad_added), &state);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gst::Ref<GstBus> bus(gst_element_get_bus(pipeline.get()));
    std::string error;
    // A pipeline posts end of stream once its sinks have all reached it, so this waits for the
    // slowest track.
    gst::MiniRef<GstMessage> msg(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND,
                                                            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!msg) {
        error = "no end of stream within 60 s";
    } else if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
        GError* raw = nullptr;
        gst_message_parse_error(msg.get(), &raw, nullptr);
        gst::ErrorRef err(raw);
        error = err ? err->message : "error";
    }
    gst::stop(pipeline.get());
    std::lock_guard lock(state.mutex);
    decoded = state.decoded;
    return error;
}

void discover(const fs::path& path, FileReport& report) {
    GError* raw = nullptr;
    std::unique_ptr<GstDiscoverer, GObjectUnref> discoverer(gst_discoverer_new(30 * GST_SECOND, &raw));
    gst::ErrorRef err(raw);
    if (!discoverer) return;
    gst::CharRef uri(gst_filename_to_uri(path.c_str(), nullptr));
    raw = nullptr;
    std::unique_ptr<GstDiscovererInfo, GObjectUnref> info(gst_discoverer_discover_uri(discoverer.get(), uri.get(), &raw));
    gst::ErrorRef discover_err(raw);
    if (!info) return;
    report.duration = gst_discoverer_info_get_duration(info.get());
    GList* streams = gst_discoverer_info_get_stream_list(info.get());
    for (GList* l = streams; l != nullptr; l = l->next) {
        auto* stream = static_cast<GstDiscovererStreamInfo*>(l->data);
        // The list names the container beside the streams in it; skipping it keeps stream_caps to
        // the tracks.
        if (GST_IS_DISCOVERER_CONTAINER_INFO(stream)) continue;
        gst::MiniRef<GstCaps> caps(gst_discoverer_stream_info_get_caps(stream));
        if (caps) report.stream_caps.push_back(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)));
        if (const GstTagList* tags = gst_discoverer_stream_info_get_tags(stream)) {
            gchar* orientation = nullptr;
            if (gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation)) {
                report.orientation = orientation;
                g_free(orientation);
            }
        }
    }
    gst_discoverer_stream_info_list_free(streams);
}

}  // namespace

FileReport inspect(const fs::path& path) {
    FileReport report;
    report.error = play(path, report.decoded);
    // Discovery runs even after a playback error, so a report can carry an error along with stream
    // details. If discovery fails, its fields stay at their defaults.
    discover(path, report);
    return report;
}

}  // namespace vantorel::testing
