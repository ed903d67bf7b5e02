// camera_host: plays the camera service for the camera library. It finds the
// registered "Vantorel" camera, loads its library through the class store,
// activates the media source, starts it with one of its media types, pulls
// samples at the frame rate and can save them; or it registers a library
// (what install-camera.sh runs).
#include "platform/com/guid.hpp"
#include "tools/camera_host/camera.hpp"
#include "tools/camera_host/library.hpp"
#include "tools/camera_host/picture.hpp"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

using namespace vantorel;
using namespace vantorel::camera_host;

// The defaults describe a plain run. An empty save means nothing is written, and two empty
// registration paths mean a camera is played.
struct Options {
    std::string camera = "Vantorel";
    std::size_t type = 0;
    unsigned samples = 90;
    unsigned fps = 30;
    std::string save;
    std::string format = "png";
    std::string register_path;
    std::string unregister_path;
};

// Gives the exit code 1 for work that failed; a bad command line ends with 2 instead.
int fail(const Error& error) {
    std::fprintf(stderr, "camera_host: %s\n", error.message().c_str());
    return 1;
}

void print_info(const CameraEntry& entry, const SourceInfo& info) {
    std::printf("camera \"%s\", class %s, library %s\n", entry.friendly_name.c_str(),
                com::to_lower_string(entry.source_class).c_str(), entry.library.c_str());
    std::printf("characteristics 0x%x, %u stream(s), stream %u (shared %u, source types %u)\n", info.characteristics,
                info.stream_count, info.stream_id, info.frame_server_shared, info.frame_source_types);
    for (const auto& profile : info.profiles) {
        std::printf("sensor profile %s index %u\n", com::to_string(profile.id.Type).c_str(), profile.id.Index);
    }
    // The printed index is the number that --type takes.
    for (std::size_t i = 0; i < info.types.size(); ++i) {
        const auto& t = info.types[i];
        std::printf("type %zu: %ux%u at %u/%u fps, stride %u, %u bit/s\n", i, t.width, t.height, t.fps_numerator,
                    t.fps_denominator, t.stride, t.bitrate);
    }
}

Status save(const Options& options, const ReceivedSample& sample, unsigned number) {
    char name[64];
    const bool png = options.format == "png";
    // Numbers are padded to four digits, so 7 gives sample-0007.png, and 10000 simply takes five.
    // The longest name is far below 64 characters.
    std::snprintf(name, sizeof name, "sample-%04u.%s", number, png ? "png" : "nv12");
    const auto path = std::filesystem::path(options.save) / name;
    // Both savers refuse an existing file, so a second run into the same folder fails at its first
    // sample.
    return png ? save_png(path, sample.nv12, sample.width, sample.height) : save_nv12(path, sample.nv12);
}

// Each step needs the result of the one before: the entry names the library, the library creates
// the camera, and the camera must be started before samples are pulled. The first failure ends the
// run with its message.
int run(const Options& options) {
    auto entry = find_camera(options.camera);
    if (!entry) return fail(entry.error());
    auto library = load_library(entry->library);
    if (!library) return fail(library.error());
    auto camera = Camera::create(*library, entry->source_class);
    if (!camera) return fail(camera.error());
    print_info(*entry, (*camera)->info());

    if (auto started = (*camera)->start(options.type); !started) return fail(started.error());
    // Whole microseconds: 30 fps gives 33333 and 240 gives 4166. The lower bound of 1 keeps the
    // division valid for an fps of 0, which the command line already refuses.
    const auto period = std::chrono::microseconds(1'000'000 / std::max(1u, options.fps));
    // Taken after start, so the time the camera needs to start does not eat into the schedule.
    const auto begin = std::chrono::steady_clock::now();
    unsigned received = 0;
    for (unsigned n = 0; n < options.samples; ++n) {
        // Each due time is counted from begin, not from the sample before, so small delays don't
        // add up. Sample 0 is due at once, and after a slow sample the passed due times return
        // immediately until the loop has caught up.
        std::this_thread::sleep_until(begin + period * n);
        auto sample = (*camera)->request_sample();
        if (!sample) return fail(sample.error());
        ++received;
        if (!options.save.empty()) {
            if (auto saved = save(options, *sample, n + 1); !saved) return fail(saved.error());
        }
    }
    // Covers pulling and saving. The first sample needs no wait, so 90 samples at 30 fps take
    // about 89 × 33333 µs, or 2.97 s, rather than 3 s.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto& type = (*camera)->info().types[options.type];
    std::printf("received %u samples of %ux%u in %.2f s\n", received, type.width, type.height, seconds);
    // A failing stop or shutdown makes the whole run fail, even when every sample was received.
    if (auto stopped = (*camera)->stop(); !stopped) return fail(stopped.error());
    if (auto shut = (*camera)->shutdown(); !shut) return fail(shut.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Plays the camera service for the Vantorel camera library."};
    app.add_option("--camera", options.camera, "friendly name of the registered camera");
    // The help text and the range both assume three media types in this order; change them
    // together.
    app.add_option("--type", options.type, "media type to start: 0 1920x1080, 1 1280x720, 2 640x360")
        ->check(CLI::Range(0, 2));
    app.add_option("--samples", options.samples, "samples to pull");
    app.add_option("--fps", options.fps, "samples a second")->check(CLI::Range(1, 240));
    app.add_option("--save", options.save, "folder to save the samples into")->check(CLI::ExistingDirectory);
    app.add_option("--format", options.format, "how samples are saved: png or nv12")
        ->check(CLI::IsMember({"png", "nv12"}));
    auto* reg = app.add_option("--register", options.register_path, "register the camera library at this path");
    auto* unreg = app.add_option("--unregister", options.unregister_path, "unregister the camera library at this path");
    // Giving both options is a parse error, so at most one path is set below.
    reg->excludes(unreg);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports a help request as an exception, for which exit prints the text and
        // gives 0. Its various error codes are folded into 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    // With a registration path the program does that one job and ignores the camera options.
    if (!options.register_path.empty() || !options.unregister_path.empty()) {
        const bool install = !options.register_path.empty();
        const std::filesystem::path path = install ? options.register_path : options.unregister_path;
        auto done = install ? register_library(path) : unregister_library(path);
        if (!done) return fail(done.error());
        std::printf("%s %s\n", install ? "registered" : "unregistered", path.c_str());
        return 0;
    }
    return run(options);
}
