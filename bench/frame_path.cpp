// End-to-end frame path: real H.264 at 1080p sent by a simulated phone over
// TCP on 127.0.0.1 as wire Video frames, into the receiver's own session
// (session::connect, the heartbeat and session::run, as the programs run
// them) with an output (the hub, the window's preview made from the decoded
// frames, and the frame-section pipeline). Every picture carries its number as a barcode; the frames are
// known by it once the frame-section pipeline's appsink callback has written
// them into the section (with --section), and where they reach the hub's
// sink. Measures the time from sending each Video frame to its
// picture reaching those sinks and, in the same run, the bare decode time
// of the same stream (h264parse ! avdec_h264 alone). Prints p50/p95/max of
// both, their ratio, the figures of every 10 s, CPU time per frame, and
// resident memory at the start, every 10 s and at the end. The last lines
// are "ratio p95 1080p<rate> <path p95 / bare p95>", one for each rate.
//
//   frame_path [--seconds 60] [--bare-seconds 20] [--rates 30,60]
//              [--section] [--hub-only] [--no-preview]
//              [--pattern snow] [--bitrate 8000] [--look none]
//
// --section makes the shared frame section under its real name for the run
// (as a camera application would), so the writer copies every frame.
#include "bench/frame_path_stream.hpp"
#include "frame_section/layout.hpp"
#include "platform/section/section.hpp"
#include "receiver/camera_output/wincam.hpp"
#include "receiver/media/camera_sink.hpp"
#include "receiver/media/effects.hpp"
#include "receiver/media/gst.hpp"
#include "receiver/media/video.hpp"
#include "receiver/phone/session.hpp"
#include "receiver/session_loop/loop.hpp"
#include "tools/fake_phone/phone.hpp"

#include <CLI/CLI.hpp>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
    bool preview = true;
    bool wincam = true;   // the frame-section output; else the hub only
    bool section = false; // make the frame section as a camera application would
    int warmup_frames = 30;   // left out of the figures
    uint32_t loop_seconds = 4;  // length of the encoded loop sent again and again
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

void print_stats(const char* what, const Stats& s, const char* unit = "ms") {
    std::printf("  %-28s p50 %7.3f %s  p95 %7.3f %s  max %7.3f %s  (%zu frames)\n", what, s.p50, unit, s.p95, unit,
                s.max, unit, s.count);
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

[[noreturn]] void fail(const char* what, const Error& error) {
    std::fprintf(stderr, "%s: %s\n", what, error.message().c_str());
    std::exit(1);
}

// The number a picture of these caps carries, read from its luma plane.
std::optional<uint16_t> read_number(GstCaps* caps, GstBuffer* buffer) {
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
    size_t step = 1;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
        case GST_VIDEO_FORMAT_YUY2: step = 2; break;
        case GST_VIDEO_FORMAT_I420:
        case GST_VIDEO_FORMAT_NV12: break;
        default: return std::nullopt;
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return std::nullopt;
    const barcode::Luma luma{static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                             static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)), step,
                             static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&info)),
                             static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&info))};
    auto number = barcode::read(luma);
    gst_video_frame_unmap(&frame);
    return number;
}

// The number a picture at a pad carries.
std::optional<uint16_t> read_number(GstPad* pad, GstBuffer* buffer) {
    gst::MiniRef<GstCaps> caps(gst_pad_get_current_caps(pad));
    return read_number(caps.get(), buffer);
}

// ---- following frames by their barcode -------------------------------------------

// What the phone sent and what reached the sinks. A picture at a sink is
// matched to the most recent frame sent with its number; the loop is long
// against the path's latency, so that is the frame it came from.
class Tracker {
public:
    struct Sink {
        std::vector<std::pair<size_t, double>> samples;  // frame index, sent to the sink in ms
        std::vector<bool> reached;
        size_t without_number = 0;  // the idle picture, or a barcode that did not read
        size_t stale = 0;           // a number last sent longer ago than half the loop
    };

    Tracker(size_t loop_length, size_t count, double loop_ms)
        : last_sent_(loop_length, {kNone, {}}), loop_ms_(loop_ms) {
        camera_.reached.resize(count);
        hub_.reached.resize(count);
    }

    void sent(size_t index, Clock::time_point at) {
        std::lock_guard lock(mutex_);
        last_sent_[index % last_sent_.size()] = {index, at};
    }

    void arrived(bool camera, std::optional<uint16_t> number, Clock::time_point at) {
        std::lock_guard lock(mutex_);
        Sink& sink = camera ? camera_ : hub_;
        if (!number || *number >= last_sent_.size() || last_sent_[*number].first == kNone) {
            ++sink.without_number;
            return;
        }
        const auto [index, sent_at] = last_sent_[*number];
        const double ms = ms_between(sent_at, at);
        if (ms > loop_ms_ / 2) {
            ++sink.stale;
            return;
        }
        if (index >= sink.reached.size() || sink.reached[index]) return;
        sink.reached[index] = true;
        sink.samples.emplace_back(index, ms);
    }

    Sink snapshot(bool camera) const {
        std::lock_guard lock(mutex_);
        return camera ? camera_ : hub_;
    }

private:
    static constexpr size_t kNone = SIZE_MAX;
    mutable std::mutex mutex_;
    std::vector<std::pair<size_t, Clock::time_point>> last_sent_;  // by number: frame index, send time
    double loop_ms_;
    Sink camera_, hub_;
};

struct SinkProbe {
    std::shared_ptr<Tracker> tracker;
    bool camera = false;

    static GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer p) {
        const auto now = Clock::now();
        const auto& self = *static_cast<SinkProbe*>(p);
        self.tracker->arrived(self.camera, read_number(pad, GST_PAD_PROBE_INFO_BUFFER(info)), now);
        return GST_PAD_PROBE_OK;
    }
};

void probe_sink(GstElement* sink, std::shared_ptr<Tracker> tracker, bool camera) {
    gst::Ref<GstPad> pad(gst_element_get_static_pad(sink, "sink"));
    gst::add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &SinkProbe::on_buffer, SinkProbe{std::move(tracker), camera});
}

// The frame-section sink's callback, as the output installs it, timed: a
// frame reaches the camera once the writer has put it into the section
// (with --section; without a section the writer drops it at once).
struct TimedWriter {
    std::unique_ptr<wincam::FrameWriter> writer;
    std::shared_ptr<Tracker> tracker;

    static GstFlowReturn on_sample(GstAppSink* sink, gpointer p) {
        auto& self = *static_cast<TimedWriter*>(p);
        gst::MiniRef<GstSample> sample(gst_app_sink_pull_sample(sink));
        if (!sample) return GST_FLOW_EOS;
        wincam::write_sample(sample.get(), *self.writer);
        const auto now = Clock::now();
        self.tracker->arrived(true, read_number(gst_sample_get_caps(sample.get()), gst_sample_get_buffer(sample.get())),
                              now);
        return GST_FLOW_OK;
    }
};

// ---- the receiver, as the programs run it -------------------------------------------

// Connects to the phone and runs the session on its own thread: connect,
// heartbeat, receive loop, then the same ending as the console program.
class Receiver {
public:
    Receiver(const net::SocketAddress& phone, std::shared_ptr<VideoOutput> output)
        : thread_([this, phone, output = std::move(output)] { run(phone, output); }) {}
    ~Receiver() {
        if (thread_.joinable()) thread_.join();
    }

    // The session once connected, or nothing once the attempt or session ended.
    std::shared_ptr<Session> wait_session(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return session_ || ended_; });
        return ended_ ? nullptr : session_;
    }
    std::optional<std::string> ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // Waits for the session to end; gives why it ended.
    std::string join() {
        if (thread_.joinable()) thread_.join();
        return ended().value_or("?");
    }

private:
    void run(const net::SocketAddress& phone, const std::shared_ptr<VideoOutput>& output) {
        auto connection = session::connect(phone);
        if (!connection) return finish(connection.error().message());
        const auto session = connection->session;
        {
            std::lock_guard lock(mutex_);
            session_ = session;
        }
        changed_.notify_all();
        std::thread heartbeat(session::heartbeat_loop, session);
        const SessionContext context;  // no recorder or microphone, software decoding
        Error ended = session::run(std::move(connection->reader), session, output, context);
        session->mark_ended();
        (void)session->shutdown();
        heartbeat.join();
        finish(ended.message());
    }
    void finish(std::string why) {
        {
            std::lock_guard lock(mutex_);
            ended_ = std::move(why);
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<Session> session_;
    std::optional<std::string> ended_;
    std::thread thread_;  // last: starts once the rest is made
};

// ---- the path -------------------------------------------------------------------

struct PathResult {
    Stats camera, hub, write;
    std::vector<Stats> windows;  // the main figure, each 10 s of the stream
    size_t sent = 0;
    Tracker::Sink camera_sink, hub_sink;
    uint64_t decoded = 0, skipped = 0;
    double cpu_ms_per_frame = 0;
    double rss_before = 0, rss_start = 0, rss_end = 0;
    std::vector<double> rss_every_10s;
    std::string ended;
};

// Figures of the frames past the warm-up.
Stats figures(const std::vector<std::pair<size_t, double>>& samples, size_t warmup) {
    std::vector<double> v;
    for (const auto& [index, ms] : samples) {
        if (index >= warmup) v.push_back(ms);
    }
    return stats_of(std::move(v));
}

std::shared_ptr<VideoOutput> make_output(const Options& o, uint32_t fps, const std::shared_ptr<Tracker>& tracker) {
    auto effects = std::make_shared<EffectsSlot>();
    Effects chosen;
    chosen.look = effects::look_from_name(o.look);
    effects::store(*effects, chosen);
    // As the windowed program, shown, making its preview (or as the console
    // program without one).
    auto frames = o.preview ? std::make_shared<FrameSlots>() : nullptr;
    auto built = video::build_output(1920, 1080, fps, o.wincam ? OutputKind::Wincam : OutputKind::None, effects,
                                     frames);
    if (!built) fail("output", built.error());
    std::shared_ptr<VideoOutput> output = std::move(*built);
    probe_sink(gst::find_by_factory(output->pipeline.get(), "fakesink").get(), tracker, false);
    if (output->virtual_output) {
        GstElement* camera = output->virtual_output->pipeline.get();
        auto sink = gst::find_element(camera, "wincam");
        gst::set_new_sample_callback(GST_APP_SINK(sink.get()), &TimedWriter::on_sample,
                                     TimedWriter{std::make_unique<wincam::FrameWriter>(), tracker});
    }
    video::start_output_keeper(output);
    return output;
}

PathResult run_path(const Options& o, uint32_t fps, const std::vector<fake_phone::AccessUnit>& units) {
    const size_t count = static_cast<size_t>(o.seconds) * fps;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    auto tracker = std::make_shared<Tracker>(units.size(), count,
                                             static_cast<double>(units.size()) * 1000.0 / static_cast<double>(fps));
    PathResult result;
    auto output = make_output(o, fps, tracker);
    result.rss_before = rss_mib();

    fake_phone::PhoneOptions phone_options;
    phone_options.state.codec = "h264";
    phone_options.state.width = 1920;
    phone_options.state.height = 1080;
    phone_options.state.fps = fps;
    phone_options.state.bitrate = uint64_t{o.bitrate_kbps} * 1000;
    phone_options.state.audio = false;
    auto phone = fake_phone::Phone::start(phone_options);
    if (!phone) fail("phone", phone.error());

    Receiver receiver((*phone)->address(), output);
    if (!(*phone)->wait_for(MessageType::hello, 10s)) fail("phone", Error("the receiver's Hello did not come"));
    const auto session = receiver.wait_session(10s);
    if (!session) fail("session", Error(receiver.ended().value_or("not connected within 10 s")));
    if (auto st = (*phone)->send_stream_format(); !st) fail("StreamFormat", st.error());
    // The session stores the format once its decoder is built: video sent
    // before that would wait in the socket and its wait be counted.
    for (auto deadline = Clock::now() + 10s; !session->stored().stream_format; std::this_thread::sleep_for(5ms)) {
        if (Clock::now() > deadline || receiver.ended()) {
            fail("decoder", Error(receiver.ended().value_or("not built within 10 s")));
        }
    }

    std::vector<double> write_ms;
    write_ms.reserve(count);
    double cpu_start = cpu_seconds();
    result.rss_start = rss_mib();
    const auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        const auto& unit = units[i % units.size()];
        const auto sent_at = Clock::now();
        tracker->sent(i, sent_at);
        auto st = (*phone)->send_video(unit.keyframe, i * 1'000'000 / fps, unit.data);
        write_ms.push_back(ms_between(sent_at, Clock::now()));
        if (!st) {
            std::fprintf(stderr, "sending frame %zu: %s\n", i, st.error().message().c_str());
            break;
        }
        ++result.sent;
        if ((i + 1) % (size_t{fps} * 10) == 0) result.rss_every_10s.push_back(rss_mib());
        if (i + 1 == static_cast<size_t>(o.warmup_frames)) {
            cpu_start = cpu_seconds();
            result.rss_start = rss_mib();
        }
        std::this_thread::sleep_until(start + period * static_cast<long>(i + 1));
    }
    std::this_thread::sleep_for(300ms);  // the last frames reach the outputs
    const double cpu = cpu_seconds() - cpu_start;
    result.rss_end = rss_mib();
    result.decoded = session->frames_decoded.load();
    result.skipped = session->frames_skipped.load();
    (*phone)->disconnect();
    result.ended = receiver.join();

    const size_t warmup = static_cast<size_t>(o.warmup_frames);
    result.camera_sink = tracker->snapshot(true);
    result.hub_sink = tracker->snapshot(false);
    result.camera = figures(result.camera_sink.samples, warmup);
    result.hub = figures(result.hub_sink.samples, warmup);
    result.write = stats_of(std::vector<double>(write_ms.begin() + std::min(write_ms.size(), warmup), write_ms.end()));
    const auto& main = o.wincam ? result.camera_sink.samples : result.hub_sink.samples;
    const size_t window = size_t{fps} * 10;
    std::vector<std::vector<std::pair<size_t, double>>> windows((result.sent + window - 1) / window);
    for (const auto& sample : main) {
        if (sample.first / window < windows.size()) windows[sample.first / window].push_back(sample);
    }
    for (const auto& w : windows) result.windows.push_back(figures(w, warmup));
    const size_t measured = result.sent > warmup ? result.sent - warmup : 1;
    result.cpu_ms_per_frame = cpu * 1000 / static_cast<double>(measured);
    return result;
}

// ---- the bare decoder ------------------------------------------------------------

struct BareProbe {
    std::mutex mutex;
    size_t loop_length = 1;
    std::unordered_map<GstClockTime, std::pair<Clock::time_point, size_t>> pushed_at;
    std::vector<std::pair<size_t, double>> latencies;
    size_t misread = 0;  // pictures whose barcode did not give their number

    static GstPadProbeReturn on_decoded(GstPad* pad, GstPadProbeInfo* info, gpointer self_ptr) {
        const auto now = Clock::now();
        auto& self = *static_cast<BareProbe*>(self_ptr);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const auto number = read_number(pad, buffer);
        std::lock_guard lock(self.mutex);
        auto it = self.pushed_at.find(GST_BUFFER_PTS(buffer));
        if (it == self.pushed_at.end()) return GST_PAD_PROBE_OK;
        self.latencies.emplace_back(it->second.second, ms_between(it->second.first, now));
        if (number != it->second.second % self.loop_length) ++self.misread;
        self.pushed_at.erase(it);
        return GST_PAD_PROBE_OK;
    }
};

struct BareResult {
    Stats latency;
    double cpu_ms_per_frame = 0;
    size_t decoded = 0, misread = 0;
};

BareResult run_bare(const Options& o, uint32_t fps, const std::vector<fake_phone::AccessUnit>& units) {
    BareProbe probe;  // outlives the pipeline
    probe.loop_length = units.size();
    auto parsed = gst::parse_pipeline(
        "appsrc name=src is-live=true format=time "
        "caps=video/x-h264,stream-format=byte-stream,alignment=au ! h264parse ! avdec_h264 ! fakesink name=sink "
        "sync=false");
    if (!parsed) fail("bare decoder", parsed.error());
    gst::Pipeline pipeline(parsed->release());
    auto sink = gst::find_element(pipeline.get(), "sink");
    gst::Ref<GstPad> sink_pad(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(sink_pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &BareProbe::on_decoded, &probe, nullptr);
    auto src = gst::find_element(pipeline.get(), "src");
    if (auto st = gst::play(pipeline.get(), "bare decoder"); !st) fail("bare decoder", st.error());

    const size_t count = static_cast<size_t>(o.bare_seconds) * fps;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    const auto start = Clock::now();
    double cpu_start = cpu_seconds();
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
    pipeline.reset();  // no probe call runs past here
    std::lock_guard lock(probe.mutex);
    const size_t warmup = static_cast<size_t>(o.warmup_frames);
    BareResult result;
    result.latency = figures(probe.latencies, warmup);
    result.decoded = probe.latencies.size();
    result.misread = probe.misread;
    result.cpu_ms_per_frame = cpu * 1000 / static_cast<double>(count > warmup ? count - warmup : 1);
    return result;
}

// ---- the report ------------------------------------------------------------------

void print_sink(const char* name, const Tracker::Sink& sink) {
    std::printf(", %s %zu", name, sink.samples.size());
    if (sink.without_number || sink.stale) {
        std::printf(" (and %zu pictures without a number, %zu stale)", sink.without_number, sink.stale);
    }
}

// The p95 of the path to its main sink over the bare decoder's p95.
double p95_ratio(const Options& o, const PathResult& path, const BareResult& bare) {
    const Stats& main = o.wincam ? path.camera : path.hub;
    return bare.latency.p95 > 0 ? main.p95 / bare.latency.p95 : 0;
}

void report(const Options& o, const PathResult& path, const BareResult& bare) {
    const Stats& main = o.wincam ? path.camera : path.hub;
    if (o.wincam) print_stats("sent -> frame-section sink", path.camera);
    print_stats(o.wincam ? "sent -> hub sink" : "sent -> output sink", path.hub);
    std::printf("  p50/p95/max each 10 s, ms   ");
    for (const auto& w : path.windows) std::printf(" %.1f/%.1f/%.1f", w.p50, w.p95, w.max);
    std::printf("\n");
    print_stats("bare decode (avdec_h264)", bare.latency);
    const double ratio50 = bare.latency.p50 > 0 ? main.p50 / bare.latency.p50 : 0;
    const double ratio95 = p95_ratio(o, path, bare);
    std::printf("  ratio path/bare             p50 %.2f  p95 %.2f  (goal p95 <= 1.5)\n", ratio50, ratio95);
    print_stats("wire write of a Video frame", path.write);
    std::printf("  frames sent %zu; the session decoded %llu, skipped %llu; reached", path.sent,
                static_cast<unsigned long long>(path.decoded), static_cast<unsigned long long>(path.skipped));
    if (o.wincam) print_sink("the frame-section sink", path.camera_sink);
    print_sink("the hub", path.hub_sink);
    std::printf("\n  bare decode: %zu frames, %zu whose barcode misread\n", bare.decoded, bare.misread);
    std::printf("  CPU per frame               path %.2f ms  bare %.2f ms  (path: the whole process, phone "
                "included)\n",
                path.cpu_ms_per_frame, bare.cpu_ms_per_frame);
    std::printf("  resident memory             before the session %.1f MiB, start %.1f MiB, end %.1f MiB "
                "(every 10 s:",
                path.rss_before, path.rss_start, path.rss_end);
    for (double mib : path.rss_every_10s) std::printf(" %.1f", mib);
    std::printf(")\n  session ended: %s\n", path.ended.c_str());
}

int run(const Options& o) {
    if (auto st = gst::init(); !st) {
        std::fprintf(stderr, "%s\n", st.error().message().c_str());
        return 1;
    }
    std::printf("frame path: H.264 1920x1080, pattern %s with a barcode of the frame number, %u kbit/s, "
                "key-int-max 30, look %s; %d s per rate, bare decode %d s; first %d frames left out\n",
                o.pattern.c_str(), o.bitrate_kbps, o.look.c_str(), o.seconds, o.bare_seconds, o.warmup_frames);
    std::printf("the receiver runs session::connect, the heartbeat and session::run against a simulated phone on "
                "127.0.0.1;\nlatency counts from the phone's send of each Video frame, which stands in for the "
                "receiver's read:\nthe wire write on loopback takes microseconds (its time is shown below)\n");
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
                o.preview ? ", with the preview" : "",
                o.section ? ", frames copied into the shared section" : "");

    bool ok = true;
    std::vector<std::pair<uint32_t, double>> ratios;  // frame rate, p95 ratio
    for (uint32_t fps : o.rates) {
        LoopOptions loop;
        loop.fps = fps;
        loop.frames = size_t{fps} * o.loop_seconds;
        loop.pattern = o.pattern;
        loop.bitrate_kbps = o.bitrate_kbps;
        auto units = encode_barcode_loop(loop);
        if (!units) fail("encoding the loop", units.error());
        size_t bytes = 0;
        for (const auto& u : *units) bytes += u.data.size();
        std::printf("\n%u fps: %zu-frame loop, mean access unit %.1f KiB (%.1f Mbit/s)\n", fps, units->size(),
                    static_cast<double>(bytes) / static_cast<double>(units->size()) / 1024.0,
                    static_cast<double>(bytes) * 8 * fps / static_cast<double>(units->size()) / 1e6);
        std::fflush(stdout);
        const PathResult path = run_path(o, fps, *units);
        const BareResult bare = run_bare(o, fps, *units);
        report(o, path, bare);
        ratios.emplace_back(fps, p95_ratio(o, path, bare));
        std::fflush(stdout);
        ok = ok && (o.wincam ? path.camera : path.hub).count > 0 && bare.misread == 0;
    }
    if (made_section) (void)section::remove(wincam::kSectionName);
    // The headline figures last, one line a rate, for scripts to pick up.
    std::printf("\n");
    for (const auto& [fps, ratio] : ratios) std::printf("ratio p95 1080p%u %.2f\n", fps, ratio);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace vantorel::bench

int main(int argc, char** argv) {
    vantorel::bench::Options o;
    CLI::App app{"Frame path latency: wire Video frames over TCP through the receiver's session to the outputs, "
                 "against bare decoding"};
    app.add_option("--seconds", o.seconds, "length of the measured stream per frame rate")->check(CLI::Range(2, 3600));
    app.add_option("--bare-seconds", o.bare_seconds, "length of the bare decode run per frame rate")
        ->check(CLI::Range(2, 3600));
    app.add_option("--rates", o.rates, "frame rates to run")->delimiter(',')->check(CLI::Range(1u, 240u));
    app.add_option("--pattern", o.pattern, "videotestsrc pattern around the barcode of the encoded stream");
    app.add_option("--bitrate", o.bitrate_kbps, "encoder bit rate in kbit/s");
    app.add_option("--look", o.look, "look applied on the path (none, warm, black_white, ...)");
    app.add_flag("!--hub-only", o.wincam, "build the output without the frame-section pipeline");
    app.add_flag("--section", o.section,
                 "make the shared frame section (its real name) for the run, so every frame is copied into it");
    app.add_flag("!--no-preview", o.preview, "build the output without the window's preview, as the console program");
    CLI11_PARSE(app, argc, argv);
    return vantorel::bench::run(o);
}
