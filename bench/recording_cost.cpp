// What a recording costs: the phone's encoded frames and sound pushed into a
// Recorder as fast as it takes them, for each container; prints the CPU time
// per frame, the bytes the process wrote, the write calls and the file's
// size against the bytes of picture it holds.
#include "receiver/capture/files.hpp"
#include "receiver/capture/recorder.hpp"
#include "tools/fake_phone/media_source.hpp"

#include <CLI/CLI.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

// User plus system time of the whole process, so work done on GStreamer's streaming threads is
// counted along with the pushing thread.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// "wchar" and "syscw" of this process: bytes handed to write calls, and
// their number.
std::pair<uint64_t, uint64_t> writes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    uint64_t bytes = 0;
    uint64_t calls = 0;
    // Each line is a name, a colon and a number. Extraction splits at white space, so the colon
    // stays in the key and belongs in the comparisons. If the file cannot be opened the loop never
    // runs and both results are 0.
    while (io >> key >> value) {
        if (key == "wchar:") bytes = value;
        if (key == "syscw:") calls = value;
    }
    return {bytes, calls};
}

}  // namespace

// Encodes the pictures once, then runs the same measurement for each container. Opening the
// recording falls outside the measured span, while finishing it falls inside.
int main(int argc, char** argv) {
    CLI::App app{"Cost of writing a recording"};
    uint32_t seconds = 600;
    uint32_t width = 1280;
    uint32_t height = 720;
    uint32_t bitrate = 4000;
    bool sound = true;
    std::string folder = fs::temp_directory_path().string();
    app.add_option("--seconds", seconds, "length of the recording at 30 fps");
    app.add_option("--width", width);
    app.add_option("--height", height);
    app.add_option("--bitrate", bitrate, "kbit/s");
    app.add_option("--sound", sound, "record the phone's sound too (AAC encoding costs most of the CPU)");
    app.add_option("--folder", folder, "where the files go (removed afterwards)");
    CLI11_PARSE(app, argc, argv);

    if (auto st = gst::init(); !st) {
        std::fprintf(stderr, "%s\n", st.error().message().c_str());
        return 1;
    }
    // A few seconds of frames, repeated with moving timestamps: the muxer
    // sees the same sizes and pace as from a phone.
    fake_phone::VideoSourceOptions options;
    options.width = width;
    options.height = height;
    options.bitrate_kbps = bitrate;
    auto units = fake_phone::encode_frames(options, 300);
    // An empty list has to be refused here because the push loop takes the frame index modulo its
    // size.
    if (!units || units->empty()) {
        std::fprintf(stderr, "no frames\n");
        return 1;
    }
    // Widened first so that a long recording cannot overflow 32 bits. The default of 600 seconds
    // gives 18,000 frames.
    const uint64_t frames = uint64_t{seconds} * 30;
    const StreamFormat format{"h264", width, height, 30, 90, false};
    std::printf("%-4s %10s %12s %12s %10s %12s %12s\n", "file", "frames", "cpu us/frame", "written MB",
                "writes", "file MB", "picture MB");
    for (const auto container : {CaptureFormat::mp4, CaptureFormat::mkv}) {
        const fs::path path = fs::path(folder) / ("recording_cost." + std::string(capture::extension(container)));
        // A new recorder and, below, a new tone for each container, so that both runs receive the
        // same input from the start.
        Recorder recorder;
        if (auto st = capture::start(recorder, path, format, sound, container); !st) {
            std::fprintf(stderr, "%s\n", st.error().message().c_str());
            return 1;
        }
        fake_phone::AudioTone tone;
        // The one sound packet already generated but not yet due; it carries over from one picture
        // to the next.
        std::optional<fake_phone::AudioTone::Packet> pending;
        uint64_t picture_bytes = 0;
        const double cpu_before = cpu_seconds();
        const auto [written_before, calls_before] = writes();
        for (uint64_t i = 0; i < frames; ++i) {
            // Starts again at the first unit when the list runs out, while the timestamp keeps
            // growing from i.
            const auto& unit = (*units)[i % units->size()];
            // Computed from the frame index each time, so rounding does not build up: frame 1 is
            // at 33,333 us and frame 30 at exactly 1,000,000.
            const uint64_t pts = i * 1'000'000 / 30;
            // Sends the sound that comes before this picture, so both streams reach the recorder
            // in time order. For frame 1, packets stamped below 33,333 us go in and the first
            // later one stays in pending.
            while (sound) {
                if (!pending) pending = tone.next();
                if (pending->pts_us >= pts) break;
                capture::push_audio_packet(recorder, pending->pts_us, pending->samples);
                pending.reset();
            }
            capture::push_video(recorder, pts, unit.keyframe, unit.data);
            picture_bytes += unit.data.size();
            // Keep within the recorder's queue, as a phone's pace would.
            while (true) {
                // Must be 64 bits wide, because the property is written through this pointer as a
                // guint64.
                guint64 queued = 0;
                {
                    // The lock covers the check and the read together, so the recording cannot be
                    // taken away between them by code that uses the same mutex. Its scope ends
                    // before the sleep, leaving the mutex free while this thread waits.
                    std::lock_guard lock(recorder.recording_mutex);
                    // Leaves only the waiting loop: with no recording there is no queue to wait
                    // for.
                    if (!recorder.recording) break;
                    g_object_get(recorder.recording->src.get(), "current-level-buffers", &queued, nullptr);
                }
                // 100 pictures are a little over three seconds at 30 fps.
                if (queued < 100) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        capture::stop(recorder);
        // CPU time, write counters and file size are read after this wait, so the work of closing
        // the file is part of the result. The wait is limited to five minutes.
        capture::wait_finished(recorder, std::chrono::steady_clock::now() + std::chrono::minutes(5));
        const double cpu = cpu_seconds() - cpu_before;
        const auto [written_after, calls_after] = writes();
        std::error_code ec;
        // The error_code overload does not throw, so trouble with one file does not keep the other
        // container from being measured.
        const auto size = fs::file_size(path, ec);
        const std::string name(capture::extension(container));
        // With 1.8 CPU seconds over 18,000 frames the second figure is 100.0 us. MB means a
        // million bytes, and the integer casts match the %llu conversions.
        std::printf("%-4s %10llu %12.1f %12.2f %10llu %12.2f %12.2f\n", name.c_str(),
                    static_cast<unsigned long long>(frames), cpu / static_cast<double>(frames) * 1e6,
                    static_cast<double>(written_after - written_before) / 1e6,
                    static_cast<unsigned long long>(calls_after - calls_before), static_cast<double>(size) / 1e6,
                    static_cast<double>(picture_bytes) / 1e6);
        // Done before the next container starts, so at most one recording from this run takes up
        // space at a time.
        fs::remove(path, ec);
    }
    return 0;
}
