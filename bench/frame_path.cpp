// End-to-end frame path: real H.264 at 1080p sent over TCP on 127.0.0.1 as
// wire Video frames, read by a receiver thread, pushed into the decoder and
// on into an output. Measures, per frame, the time from reading the Video
// frame to the processed frame reaching the output hub's sink, and, in the
// same run, the bare decode time of the same stream (h264parse ! avdec_h264
// alone). Prints p50/p95/max of both, their ratio, CPU time per frame and
// resident memory at the start and end.
//
//   frame_path [--seconds 60] [--rates 30,60] [--bare-seconds 20]
//              [--pattern snow] [--bitrate 8000] [--look none]
//              [--max-threads N] [--thread-type auto|slice|frame|slice+frame]
#include "effects.hpp"
#include "fake_phone/media_source.hpp"
#include "gstreamer.hpp"
#include "net/socket.hpp"
#include "video.hpp"
#include "wire.hpp"

#include <CLI/CLI.hpp>
#include <gst/app/gstappsrc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    int convert_threads = -1; // videoconvert n-threads on the path; -1: as built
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

// Frames are matched by their decoder timestamp when they leave the decoder,
// and from there by the memory that carries them to the output: the decoded
// frame reaches the hub by reference.
struct PathProbe {
    std::mutex mutex;
    std::unordered_map<GstClockTime, Clock::time_point> read_at;  // decoder PTS -> read instant
    struct Flight {
        Clock::time_point read_at, decoded_at;
        size_t index;
    };
    std::unordered_map<const GstMemory*, Flight> in_flight;
    std::vector<std::pair<size_t, double>> latencies;  // frame index, ms
    std::vector<double> hand_on;                       // decoder's sink to the output's, ms
    std::vector<double> decode;                        // read to the decoder element's output, ms
    std::vector<double> convert;                       // decoder element's output to the decoder's sink, ms
    std::unordered_map<GstClockTime, Clock::time_point> decoded_at;

    static GstPadProbeReturn on_avdec(GstPad*, GstPadProbeInfo* info, gpointer self_ptr) {
        const auto now = Clock::now();
        auto& self = *static_cast<PathProbe*>(self_ptr);
        std::lock_guard lock(self.mutex);
        auto it = self.read_at.find(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
        if (it != self.read_at.end()) {
            self.decode.push_back(ms_between(it->second, now));
            self.decoded_at[it->first] = now;
        }
        return GST_PAD_PROBE_OK;
    }
    std::unordered_map<GstClockTime, size_t> index_of;
    size_t decoded = 0;

    static GstPadProbeReturn on_decoded(GstPad*, GstPadProbeInfo* info, gpointer self_ptr) {
        auto& self = *static_cast<PathProbe*>(self_ptr);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        std::lock_guard lock(self.mutex);
        ++self.decoded;
        if (auto d = self.decoded_at.find(GST_BUFFER_PTS(buffer)); d != self.decoded_at.end()) {
            self.convert.push_back(ms_between(d->second, Clock::now()));
            self.decoded_at.erase(d);
        }
        auto it = self.read_at.find(GST_BUFFER_PTS(buffer));
        if (it == self.read_at.end() || gst_buffer_n_memory(buffer) == 0) return GST_PAD_PROBE_OK;
        self.in_flight[gst_buffer_peek_memory(buffer, 0)] = {it->second, Clock::now(), self.index_of[it->first]};
        self.index_of.erase(it->first);
        self.read_at.erase(it);
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn on_output(GstPad*, GstPadProbeInfo* info, gpointer self_ptr) {
        const auto now = Clock::now();
        auto& self = *static_cast<PathProbe*>(self_ptr);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (gst_buffer_n_memory(buffer) == 0) return GST_PAD_PROBE_OK;
        std::lock_guard lock(self.mutex);
        auto it = self.in_flight.find(gst_buffer_peek_memory(buffer, 0));
        if (it == self.in_flight.end()) return GST_PAD_PROBE_OK;
        self.latencies.emplace_back(it->second.index, ms_between(it->second.read_at, now));
        self.hand_on.push_back(ms_between(it->second.decoded_at, now));
        self.in_flight.erase(it);
        return GST_PAD_PROBE_OK;
    }
};

void add_probe(GstElement* element, const char* pad_name, GstPadProbeCallback callback, void* data) {
    gst::Ref<GstPad> pad(gst_element_get_static_pad(element, pad_name));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, callback, data, nullptr);
}

struct PathResult {
    Stats latency, hand_on, decode, convert;
    std::vector<Stats> windows;  // each 10 s of the stream
    size_t read = 0;
    size_t reached = 0;
    double cpu_ms_per_frame = 0;
    double rss_start = 0, rss_end = 0;
    std::vector<double> rss_every_10s;
};

PathResult run_path(const Options& o, uint32_t fps, const std::vector<fake_phone::AccessUnit>& units) {
    auto effects = std::make_shared<EffectsSlot>();
    Effects chosen;
    chosen.look = effects::look_from_name(o.look);
    effects::store(*effects, chosen);
    // As the windowed program, with its preview branch (or as the console
    // program without it).
    auto frames = o.preview ? std::make_shared<FrameSlots>() : nullptr;
    auto output = video::build_output(1920, 1080, fps, OutputKind::None, effects, frames);
    if (!output) {
        std::fprintf(stderr, "output: %s\n", output.error().message().c_str());
        std::exit(1);
    }
    StreamFormat format;
    format.codec = "h264";
    format.width = 1920;
    format.height = 1080;
    format.fps = fps;
    auto decoder = video::build_decoder(format, *output, false);
    if (!decoder) {
        std::fprintf(stderr, "decoder: %s\n", decoder.error().message().c_str());
        std::exit(1);
    }
    set_threading(decoder->pipeline.get(), o);
    if (o.convert_threads >= 0) {
        auto convert = gst::find_by_factory(decoder->pipeline.get(), "videoconvert");
        g_object_set(convert.get(), "n-threads", static_cast<guint>(o.convert_threads), nullptr);
    }

    PathProbe probe;
    auto sink = gst::find_element(decoder->pipeline.get(), "sink");
    add_probe(sink.get(), "sink", &PathProbe::on_decoded, &probe);
    auto avdec = gst::find_by_factory(decoder->pipeline.get(), "avdec_h264");
    add_probe(avdec.get(), "src", &PathProbe::on_avdec, &probe);
    auto hub_sink = gst::find_by_factory((*output)->pipeline.get(), "fakesink");
    add_probe(hub_sink.get(), "sink", &PathProbe::on_output, &probe);

    auto listener = net::Listener::bind(net::SocketAddress::v4_loopback(0));
    if (!listener) {
        std::fprintf(stderr, "listen: %s\n", listener.error().message().c_str());
        std::exit(1);
    }
    const size_t count = static_cast<size_t>(o.seconds) * fps;
    std::thread sender([&, address = listener->address()] {
        auto socket = net::Socket::connect(address, 3s);
        if (socket) send_stream(std::move(*socket), units, fps, count);
    });
    auto accepted = listener->accept(5s);
    if (!accepted) {
        std::fprintf(stderr, "accept: %s\n", accepted.error().message().c_str());
        std::exit(1);
    }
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
        const GstClockTime pts = (video->pts_us - *base) * 1000;
        {
            std::lock_guard lock(probe.mutex);
            probe.read_at[pts] = read_at;
            probe.index_of[pts] = i;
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
    std::this_thread::sleep_for(300ms);  // the last frames reach the output
    const double cpu = cpu_seconds() - cpu_start;
    result.rss_end = rss_mib();

    std::lock_guard lock(probe.mutex);
    std::vector<double> all;
    const size_t window = size_t{fps} * 10;
    std::vector<std::vector<double>> windows((result.read + window - 1) / window);
    for (const auto& [index, ms] : probe.latencies) {
        if (index < static_cast<size_t>(o.warmup_frames)) continue;
        all.push_back(ms);
        if (index / window < windows.size()) windows[index / window].push_back(ms);
    }
    for (auto& w : windows) result.windows.push_back(stats_of(std::move(w)));
    result.reached = probe.latencies.size();
    result.latency = stats_of(all);
    result.hand_on = stats_of(probe.hand_on);
    result.decode = stats_of(probe.decode);
    result.convert = stats_of(probe.convert);
    result.cpu_ms_per_frame = all.empty() ? 0 : cpu * 1000 / static_cast<double>(result.read - o.warmup_frames);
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
    BareProbe probe;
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
        print_stats("read -> output sink", path.latency);
        print_stats("  of it read -> decoded", path.decode);
        print_stats("  of it conversion, scaling", path.convert);
        print_stats("  of it decoder out -> sink", path.hand_on);
        std::printf("    p50/p95 each 10 s, ms     ");
        for (const auto& w : path.windows) std::printf(" %.1f/%.1f", w.p50, w.p95);
        std::printf("\n");
        print_stats("bare decode (avdec_h264)", bare.latency);
        const double ratio50 = bare.latency.p50 > 0 ? path.latency.p50 / bare.latency.p50 : 0;
        const double ratio95 = bare.latency.p95 > 0 ? path.latency.p95 / bare.latency.p95 : 0;
        std::printf("  ratio path/bare             p50 %.2f  p95 %.2f  (goal p95 <= 1.5)\n", ratio50, ratio95);
        std::printf("  frames read %zu, reached the output %zu\n", path.read, path.reached);
        std::printf("  CPU per frame               path %.2f ms  bare %.2f ms\n", path.cpu_ms_per_frame,
                    bare.cpu_ms_per_frame);
        std::printf("  resident memory             start %.1f MiB  end %.1f MiB  (every 10 s:", path.rss_start,
                    path.rss_end);
        for (double mib : path.rss_every_10s) std::printf(" %.1f", mib);
        std::printf(")\n");
        ok = ok && path.reached > 0;
    }
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace vantorel::bench

int main(int argc, char** argv) {
    vantorel::bench::Options o;
    CLI::App app{"Frame path latency: wire Video frames over TCP to the output hub, against bare decoding"};
    app.add_option("--seconds", o.seconds, "length of the measured stream per frame rate")->check(CLI::Range(2, 3600));
    app.add_option("--bare-seconds", o.bare_seconds, "length of the bare decode run per frame rate")
        ->check(CLI::Range(2, 3600));
    app.add_option("--rates", o.rates, "frame rates to run")->delimiter(',')->check(CLI::Range(1u, 240u));
    app.add_option("--pattern", o.pattern, "videotestsrc pattern of the encoded stream");
    app.add_option("--bitrate", o.bitrate_kbps, "encoder bit rate in kbit/s");
    app.add_option("--look", o.look, "look applied on the path (none, warm, black_white, ...)");
    app.add_option("--max-threads", o.max_threads, "avdec_h264 max-threads (0 = automatic)");
    app.add_option("--thread-type", o.thread_type, "avdec_h264 thread-type (auto, slice, frame, slice+frame)");
    app.add_option("--convert-threads", o.convert_threads, "n-threads of the decoder's colour conversion");
    app.add_flag("!--no-preview", o.preview, "build the output without its preview branch, as the console program");
    CLI11_PARSE(app, argc, argv);
    return vantorel::bench::run(o);
}
