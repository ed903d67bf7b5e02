// End-to-end frame path: real H.264 at 1080p sent over TCP on 127.0.0.1 as
// wire Video frames, read by the receiver's thread, pushed into the decoder
// and on into an output (hub with its preview branch, and the frame-section
// pipeline). Measures, per frame, the time from reading the Video frame to
// the processed frame reaching the frame-section pipeline's NV12 appsink
// (and the hub's sink), and, in the same run, the bare decode time of the
// same stream (h264parse ! avdec_h264 alone). Prints p50/p95/max of both,
// their ratio, where the time goes, CPU time per frame, and resident memory
// at the start, every 10 s and at the end.
//
//   frame_path [--seconds 60] [--bare-seconds 20] [--rates 30,60]
//              [--section] [--hub-only] [--no-preview]
//              [--pattern snow] [--bitrate 8000] [--look none]
//              [--max-threads N] [--thread-type auto|slice|frame]
//              [--convert-threads N] [--camera-convert-threads N]
//
// --section makes the shared frame section under its real name for the run
// (as a camera application would), so the writer copies every frame.
#include "effects.hpp"
#include "fake_phone/media_source.hpp"
#include "gstreamer.hpp"
#include "net/socket.hpp"
#include "video.hpp"
#include "wire.hpp"
#include "section/section.hpp"
#include "wincam_section.hpp"

#include <CLI/CLI.hpp>
#include <gst/app/gstappsrc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vantorel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    int seconds = 60;
    int bare_seconds = 20;
    std::vector<uint32_t> rates = {30, 60};
    std::string pattern = "snow";
    uint32_t bitrate_kbps = 8000;
    std::string look = "none";
    int max_threads = -1;     // -1: the element's default
    std::string thread_type;  // empty: the element's default
    bool preview = true;
    bool wincam = true;   // the frame-section output; else the hub only
    bool section = false; // make the frame section as a camera application would
    int camera_convert_threads = -1;
    int convert_threads = -1;  // n-threads of the decoder's conversion to YUY2; -1: as built  // n-threads of the frame-section conversion; -1: as built // videoconvert n-threads on the path; -1: as built
    int warmup_frames = 30;   // left out of the figures
};

// ---- measuring helpers -----------------------------------------------------

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

double rss_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0, pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Stats {
    double p50 = 0, p95 = 0, max = 0;
    size_t count = 0;
};

Stats stats_of(std::vector<double> v) {
    Stats s;
    s.count = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
    s.p50 = at(0.50);
    s.p95 = at(0.95);
    s.max = v.back();
    return s;
}

void print_stats(const char* what, const Stats& s) {
    std::printf("  %-28s p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms  (%zu frames)\n", what, s.p50, s.p95, s.max,
                s.count);
}

void set_threading(GstElement* pipeline, const Options& o) {
    auto dec = gst::find_by_factory(pipeline, "avdec_h264");
    if (!dec) return;
    if (o.max_threads >= 0) g_object_set(dec.get(), "max-threads", o.max_threads, nullptr);
    if (!o.thread_type.empty()) gst_util_set_object_arg(G_OBJECT(dec.get()), "thread-type", o.thread_type.c_str());
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- the stream --------------------------------------------------------------

// A loop of encoded frames that starts with a keyframe and holds whole
// keyframe intervals, so playing it again and again stays decodable.
std::vector<fake_phone::AccessUnit> encode_loop(const Options& o, uint32_t fps) {
    fake_phone::VideoSourceOptions v;
    v.codec = "h264";
    v.width = 1920;
    v.height = 1080;
    v.fps = fps;
    v.pattern = o.pattern;
    v.keyframe_interval = fps;  // one a second
    v.bitrate_kbps = o.bitrate_kbps;
    auto units = fake_phone::encode_frames(v, size_t{fps} * 4);
    if (!units) {
        std::fprintf(stderr, "encoding failed: %s\n", units.error().message().c_str());
        std::exit(1);
    }
    return std::move(*units);
}

// Sends `count` wire Video frames paced at the frame rate.
void send_stream(net::Socket socket, const std::vector<fake_phone::AccessUnit>& units, uint32_t fps, size_t count) {
    (void)socket.set_nodelay(true);
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    const auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        const auto& unit = units[i % units.size()];
        const uint64_t pts_us = i * 1'000'000 / fps;
        const auto payload = session::encode_video(unit.keyframe, pts_us, unit.data);
        if (!session::write_frame(socket, MessageType::video, payload)) return;
        std::this_thread::sleep_until(start + period * static_cast<long>(i + 1));
    }
    (void)socket.shutdown_both();
}

// ---- the receiver's path -------------------------------------------------------

// A frame is known by its decoder timestamp until it leaves the decoder, and
// from there by the memory that carries it: the decoded frame reaches both
// output pipelines by reference. The frame-section pipeline converts it to
// NV12 in one streaming thread, so the frame leaving that pipeline's queue
// is the one that reaches its sink next.
struct PathProbe {
    struct Flight {
        const GstMemory* memory = nullptr;
        Clock::time_point read_at, decoded_at;
        size_t index = 0;
    };

    std::mutex mutex;
    std::unordered_map<GstClockTime, std::pair<Clock::time_point, size_t>> read_at;  // by decoder PTS
    std::unordered_map<GstClockTime, Clock::time_point> decoded_at;                  // by decoder PTS
    std::deque<Flight> recent;               // the newest frames out of the decoder, newest first
    std::optional<Flight> camera_current;    // the frame inside the frame-section pipeline
    std::vector<double> decode, convert;     // read to decoded; decoded to the decoder's sink
    std::vector<std::pair<size_t, double>> hub, camera;  // frame index, read to the sink
    std::vector<double> hand_on;             // decoder's sink to the hub's

    std::optional<Flight> find(GstBuffer* buffer) {
        if (gst_buffer_n_memory(buffer) == 0) return std::nullopt;
        const GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
        for (const auto& f : recent) {
            if (f.memory == memory) return f;
        }
        return std::nullopt;
    }

    static PathProbe& self(gpointer p) { return *static_cast<PathProbe*>(p); }
    static GstBuffer* buffer(GstPadProbeInfo* info) { return GST_PAD_PROBE_INFO_BUFFER(info); }

    static GstPadProbeReturn on_decoded(GstPad*, GstPadProbeInfo* info, gpointer p) {
        const auto now = Clock::now();
        auto& s = self(p);
        std::lock_guard lock(s.mutex);
        const GstClockTime pts = GST_BUFFER_PTS(buffer(info));
        if (auto it = s.read_at.find(pts); it != s.read_at.end()) {
            s.decode.push_back(ms_between(it->second.first, now));
            s.decoded_at[pts] = now;
        }
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn on_decoder_sink(GstPad*, GstPadProbeInfo* info, gpointer p) {
        const auto now = Clock::now();
        auto& s = self(p);
        std::lock_guard lock(s.mutex);
        const GstClockTime pts = GST_BUFFER_PTS(buffer(info));
        auto read = s.read_at.find(pts);
        auto decoded = s.decoded_at.find(pts);
        if (read == s.read_at.end() || decoded == s.decoded_at.end() || gst_buffer_n_memory(buffer(info)) == 0) {
            return GST_PAD_PROBE_OK;
        }
        s.convert.push_back(ms_between(decoded->second, now));
        s.recent.push_front({gst_buffer_peek_memory(buffer(info), 0), read->second.first, now, read->second.second});
        if (s.recent.size() > 16) s.recent.pop_back();
        s.read_at.erase(read);
        s.decoded_at.erase(decoded);
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn on_hub_sink(GstPad*, GstPadProbeInfo* info, gpointer p) {
        const auto now = Clock::now();
        auto& s = self(p);
        std::lock_guard lock(s.mutex);
        if (auto f = s.find(buffer(info))) {
            s.hub.emplace_back(f->index, ms_between(f->read_at, now));
            s.hand_on.push_back(ms_between(f->decoded_at, now));
        }
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn on_camera_queue(GstPad*, GstPadProbeInfo* info, gpointer p) {
        auto& s = self(p);
        std::lock_guard lock(s.mutex);
        s.camera_current = s.find(buffer(info));
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn on_camera_sink(GstPad*, GstPadProbeInfo*, gpointer p) {
        const auto now = Clock::now();
        auto& s = self(p);
        std::lock_guard lock(s.mutex);
        if (s.camera_current) s.camera.emplace_back(s.camera_current->index, ms_between(s.camera_current->read_at, now));
        s.camera_current.reset();
        return GST_PAD_PROBE_OK;
    }
};

void add_probe(GstElement* element, const char* pad_name, GstPadProbeCallback callback, void* data) {
    gst::Ref<GstPad> pad(gst_element_get_static_pad(element, pad_name));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, callback, data, nullptr);
}

struct PathResult {
    Stats camera, hub, hand_on, decode, convert;
    std::vector<Stats> windows;  // the main figure, each 10 s of the stream
    size_t read = 0;
    size_t reached_camera = 0, reached_hub = 0;
    double cpu_ms_per_frame = 0;
    double rss_start = 0, rss_end = 0;
    std::vector<double> rss_every_10s;
};

// Figures of the frames past the warm-up.
Stats figures(const std::vector<std::pair<size_t, double>>& samples, size_t warmup) {
    std::vector<double> v;
    for (const auto& [index, ms] : samples) {
        if (index >= warmup) v.push_back(ms);
    }
    return stats_of(std::move(v));
}

[[noreturn]] void fail(const char* what, const Error& error) {
    std::fprintf(stderr, "%s: %s\n", what, error.message().c_str());
    std::exit(1);
}

PathResult run_path(const Options& o, uint32_t fps, const std::vector<fake_phone::AccessUnit>& units) {
    // Declared first, so it outlives the pipelines whose probes use it.
    PathProbe probe;
    auto effects = std::make_shared<EffectsSlot>();
    Effects chosen;
    chosen.look = effects::look_from_name(o.look);
    effects::store(*effects, chosen);
    // As the windowed program, with its preview branch (or as the console
    // program without it).
    auto frames = o.preview ? std::make_shared<FrameSlots>() : nullptr;
    auto output = video::build_output(1920, 1080, fps, o.wincam ? OutputKind::Wincam : OutputKind::None, effects,
                                      frames);
    if (!output) fail("output", output.error());
    StreamFormat format;
    format.codec = "h264";
    format.width = 1920;
    format.height = 1080;
    format.fps = fps;
    auto decoder = video::build_decoder(format, *output, false);
    if (!decoder) fail("decoder", decoder.error());
    set_threading(decoder->pipeline.get(), o);
    if (o.convert_threads >= 0) {
        g_object_set(gst::find_by_factory(decoder->pipeline.get(), "videoconvert").get(), "n-threads",
                     static_cast<guint>(o.convert_threads), nullptr);
    }

    add_probe(gst::find_by_factory(decoder->pipeline.get(), "avdec_h264").get(), "src", &PathProbe::on_decoded,
              &probe);
    {
        // On the pad that feeds the decoder's sink: the decoder's own work on
        // the sink pad clears the timestamps the frames are known by.
        auto sink = gst::find_element(decoder->pipeline.get(), "sink");
        gst::Ref<GstPad> sink_pad(gst_element_get_static_pad(sink.get(), "sink"));
        gst::Ref<GstPad> feeding(gst_pad_get_peer(sink_pad.get()));
        gst_pad_add_probe(feeding.get(), GST_PAD_PROBE_TYPE_BUFFER, &PathProbe::on_decoder_sink, &probe, nullptr);
    }
    add_probe(gst::find_by_factory((*output)->pipeline.get(), "fakesink").get(), "sink", &PathProbe::on_hub_sink,
              &probe);
    if ((*output)->virtual_output) {
        GstElement* camera = (*output)->virtual_output->pipeline.get();
        add_probe(gst::find_by_factory(camera, "queue").get(), "src", &PathProbe::on_camera_queue, &probe);
        add_probe(gst::find_element(camera, "wincam").get(), "sink", &PathProbe::on_camera_sink, &probe);
        if (o.camera_convert_threads >= 0) {
            g_object_set(gst::find_by_factory(camera, "videoconvert").get(), "n-threads",
                         static_cast<guint>(o.camera_convert_threads), nullptr);
        }
    }

    auto listener = net::Listener::bind(net::SocketAddress::v4_loopback(0));
    if (!listener) fail("listen", listener.error());
    const size_t count = static_cast<size_t>(o.seconds) * fps;
    std::thread sender([&, address = listener->address()] {
        auto socket = net::Socket::connect(address, 3s);
        if (socket) send_stream(std::move(*socket), units, fps, count);
    });
    auto accepted = listener->accept(5s);
    if (!accepted) fail("accept", accepted.error());
    (void)accepted->set_nodelay(true);
    session::FrameReader reader(std::move(*accepted));

    PathResult result;
    double cpu_start = 0;
    std::optional<uint64_t> base;
    for (size_t i = 0;; ++i) {
        auto frame = session::read_frame(reader);
        if (!frame) break;
        const auto read_at = Clock::now();
        const auto video = session::parse_video(frame->payload);
        if (!video) continue;
        if (!base) base = video->pts_us;
        {
            std::lock_guard lock(probe.mutex);
            probe.read_at[(video->pts_us - *base) * 1000] = {read_at, i};
        }
        if (auto pushed = decoder->push(video->data, video->pts_us, video->keyframe); !pushed) {
            std::fprintf(stderr, "push: %s\n", pushed.error().message().c_str());
        }
        ++result.read;
        if ((i + 1) % (size_t{fps} * 10) == 0) result.rss_every_10s.push_back(rss_mib());
        if (i + 1 == static_cast<size_t>(o.warmup_frames)) {
            cpu_start = cpu_seconds();
            result.rss_start = rss_mib();
        }
    }
    sender.join();
    std::this_thread::sleep_for(300ms);  // the last frames reach the outputs
    const double cpu = cpu_seconds() - cpu_start;
    result.rss_end = rss_mib();

    std::lock_guard lock(probe.mutex);
    const size_t warmup = static_cast<size_t>(o.warmup_frames);
    result.camera = figures(probe.camera, warmup);
    result.hub = figures(probe.hub, warmup);
    result.reached_camera = probe.camera.size();
    result.reached_hub = probe.hub.size();
    result.hand_on = stats_of(probe.hand_on);
    result.decode = stats_of(probe.decode);
    result.convert = stats_of(probe.convert);
    const auto& main = o.wincam ? probe.camera : probe.hub;
    const size_t window = size_t{fps} * 10;
    std::vector<std::vector<std::pair<size_t, double>>> windows((result.read + window - 1) / window);
    for (const auto& sample : main) {
        if (sample.first / window < windows.size()) windows[sample.first / window].push_back(sample);
    }
    for (const auto& w : windows) result.windows.push_back(figures(w, warmup));
    result.cpu_ms_per_frame = cpu * 1000 / static_cast<double>(result.read - warmup);
    return result;
}

// ---- the bare decoder ------------------------------------------------------------

struct BareProbe {
    std::mutex mutex;
    std::unordered_map<GstClockTime, std::pair<Clock::time_point, size_t>> pushed_at;
    std::vector<std::pair<size_t, double>> latencies;

    static GstPadProbeReturn on_decoded(GstPad*, GstPadProbeInfo* info, gpointer self_ptr) {
        const auto now = Clock::now();
        auto& self = *static_cast<BareProbe*>(self_ptr);
        std::lock_guard lock(self.mutex);
        auto it = self.pushed_at.find(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
        if (it == self.pushed_at.end()) return GST_PAD_PROBE_OK;
        self.latencies.emplace_back(it->second.second, ms_between(it->second.first, now));
        self.pushed_at.erase(it);
        return GST_PAD_PROBE_OK;
    }
};

struct BareResult {
    Stats latency;
    double cpu_ms_per_frame = 0;
};

BareResult run_bare(const Options& o, uint32_t fps, const std::vector<fake_phone::AccessUnit>& units) {
    BareProbe probe;  // outlives the pipeline
    auto parsed = gst::parse_pipeline(
        "appsrc name=src is-live=true format=time "
        "caps=video/x-h264,stream-format=byte-stream,alignment=au ! h264parse ! avdec_h264 ! fakesink name=sink "
        "sync=false");
    if (!parsed) {
        std::fprintf(stderr, "bare decoder: %s\n", parsed.error().message().c_str());
        std::exit(1);
    }
    gst::Pipeline pipeline(parsed->release());
    set_threading(pipeline.get(), o);
    auto sink = gst::find_element(pipeline.get(), "sink");
    add_probe(sink.get(), "sink", &BareProbe::on_decoded, &probe);
    auto src = gst::find_element(pipeline.get(), "src");
    if (!gst::play(pipeline.get(), "bare decoder")) std::exit(1);

    const size_t count = static_cast<size_t>(o.bare_seconds) * fps;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    const auto start = Clock::now();
    double cpu_start = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto& unit = units[i % units.size()];
        const GstClockTime pts = i * GST_SECOND / fps;
        GstBuffer* buffer = gst_buffer_new_memdup(unit.data.data(), unit.data.size());
        GST_BUFFER_PTS(buffer) = pts;
        if (!unit.keyframe) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        {
            std::lock_guard lock(probe.mutex);
            probe.pushed_at[pts] = {Clock::now(), i};
        }
        gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer);
        if (i + 1 == static_cast<size_t>(o.warmup_frames)) cpu_start = cpu_seconds();
        std::this_thread::sleep_until(start + period * static_cast<long>(i + 1));
    }
    std::this_thread::sleep_for(300ms);
    const double cpu = cpu_seconds() - cpu_start;
    std::lock_guard lock(probe.mutex);
    std::vector<double> all;
    for (const auto& [index, ms] : probe.latencies) {
        if (index >= static_cast<size_t>(o.warmup_frames)) all.push_back(ms);
    }
    BareResult result;
    result.latency = stats_of(all);
    result.cpu_ms_per_frame = cpu * 1000 / static_cast<double>(count - o.warmup_frames);
    return result;
}

int run(const Options& o) {
    if (auto st = gst::init(); !st) {
        std::fprintf(stderr, "%s\n", st.error().message().c_str());
        return 1;
    }
    std::printf("frame path: H.264 1920x1080, pattern %s, %u kbit/s, look %s, avdec_h264 max-threads %s, "
                "thread-type %s; %d s per rate, bare decode %d s; first %d frames left out\n",
                o.pattern.c_str(), o.bitrate_kbps, o.look.c_str(),
                o.max_threads < 0 ? "default" : std::to_string(o.max_threads).c_str(),
                o.thread_type.empty() ? "default" : o.thread_type.c_str(), o.seconds, o.bare_seconds,
                o.warmup_frames);
    // The camera application's part: a tagged section, made for the run and
    // removed after it (an existing one is used and left alone).
    std::optional<section::Handle> section_handle;
    std::optional<section::View> section_view;
    bool made_section = false;
    if (o.section) {
        auto opened = section::open(wincam::kSectionName, wincam::kSectionSize);
        if (!opened) {
            opened = section::create(wincam::kSectionName, wincam::kSectionSize);
            made_section = opened.ok();
        }
        if (!opened) fail("frame section", opened.error());
        auto view = section::map(*opened);
        if (!view) fail("frame section", view.error());
        auto* header = static_cast<wincam::SectionHeader*>(view->data());
        if (made_section) std::atomic_ref<uint32_t>(header->magic).store(wincam::kMagic, std::memory_order_release);
        section_handle = std::move(*opened);
        section_view = std::move(*view);
    }
    std::printf("output: %s%s%s\n", o.wincam ? "hub and frame-section pipeline" : "hub only",
                o.preview ? ", with the preview branch" : "",
                o.section ? ", frames copied into the shared section" : "");

    bool ok = true;
    for (uint32_t fps : o.rates) {
        const auto units = encode_loop(o, fps);
        size_t bytes = 0;
        for (const auto& u : units) bytes += u.data.size();
        std::printf("\n%u fps: %zu-frame loop, mean access unit %.1f KiB (%.1f Mbit/s)\n", fps, units.size(),
                    static_cast<double>(bytes) / static_cast<double>(units.size()) / 1024.0,
                    static_cast<double>(bytes) * 8 * fps / static_cast<double>(units.size()) / 1e6);
        const PathResult path = run_path(o, fps, units);
        const BareResult bare = run_bare(o, fps, units);
        const Stats& main = o.wincam ? path.camera : path.hub;
        if (o.wincam) print_stats("read -> frame-section sink", path.camera);
        print_stats(o.wincam ? "read -> hub sink" : "read -> output sink", path.hub);
        print_stats("  of it read -> decoded", path.decode);
        print_stats("  of it conversion, scaling", path.convert);
        print_stats("  of it decoder -> hub sink", path.hand_on);
        std::printf("  p50/p95 each 10 s, ms      ");
        for (const auto& w : path.windows) std::printf(" %.1f/%.1f", w.p50, w.p95);
        std::printf("\n");
        print_stats("bare decode (avdec_h264)", bare.latency);
        const double ratio50 = bare.latency.p50 > 0 ? main.p50 / bare.latency.p50 : 0;
        const double ratio95 = bare.latency.p95 > 0 ? main.p95 / bare.latency.p95 : 0;
        std::printf("  ratio path/bare             p50 %.2f  p95 %.2f  (goal p95 <= 1.5)\n", ratio50, ratio95);
        std::printf("  frames read %zu, reached the hub %zu", path.read, path.reached_hub);
        if (o.wincam) std::printf(", the frame-section sink %zu", path.reached_camera);
        std::printf("\n  CPU per frame               path %.2f ms  bare %.2f ms\n", path.cpu_ms_per_frame,
                    bare.cpu_ms_per_frame);
        std::printf("  resident memory             start %.1f MiB  end %.1f MiB  (every 10 s:", path.rss_start,
                    path.rss_end);
        for (double mib : path.rss_every_10s) std::printf(" %.1f", mib);
        std::printf(")\n");
        ok = ok && main.count > 0;
    }
    if (made_section) (void)section::remove(wincam::kSectionName);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace vantorel::bench

int main(int argc, char** argv) {
    vantorel::bench::Options o;
    CLI::App app{"Frame path latency: wire Video frames over TCP through the decoder to the outputs, against bare decoding"};
    app.add_option("--seconds", o.seconds, "length of the measured stream per frame rate")->check(CLI::Range(2, 3600));
    app.add_option("--bare-seconds", o.bare_seconds, "length of the bare decode run per frame rate")
        ->check(CLI::Range(2, 3600));
    app.add_option("--rates", o.rates, "frame rates to run")->delimiter(',')->check(CLI::Range(1u, 240u));
    app.add_option("--pattern", o.pattern, "videotestsrc pattern of the encoded stream");
    app.add_option("--bitrate", o.bitrate_kbps, "encoder bit rate in kbit/s");
    app.add_option("--look", o.look, "look applied on the path (none, warm, black_white, ...)");
    app.add_option("--max-threads", o.max_threads, "avdec_h264 max-threads (0 = automatic)");
    app.add_option("--thread-type", o.thread_type, "avdec_h264 thread-type (auto, slice, frame, slice+frame)");
    app.add_flag("!--hub-only", o.wincam, "build the output without the frame-section pipeline");
    app.add_option("--convert-threads", o.convert_threads, "n-threads of the decoder's conversion to YUY2");
    app.add_option("--camera-convert-threads", o.camera_convert_threads,
                   "n-threads of the frame-section pipeline's NV12 conversion");
    app.add_flag("--section", o.section,
                 "make the shared frame section (its real name) for the run, so every frame is copied into it");
    app.add_flag("!--no-preview", o.preview, "build the output without its preview branch, as the console program");
    CLI11_PARSE(app, argc, argv);
    return vantorel::bench::run(o);
}
