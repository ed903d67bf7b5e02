// What the windowed program costs: CPU while shown and idle, while hidden,
// and the time of one frame (the update, drawing and the GL commands, not
// the swap) with a phone streaming 1280x720 at 30 fps. Needs a display: run
// it under xvfb-run. Uses its own settings folders under a temporary folder.
#include "apps/window/app/loop.hpp"
#include "receiver/settings/settings.hpp"
#include "tools/fake_phone/phone.hpp"

#include <GLFW/glfw3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace vantorel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Covers all threads of the process, so the engine and the fake phone running in here are included
// in each figure.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes its own copy because it sorts, which leaves the caller's samples in order for the next
// call.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // With 200 samples, 0.5 picks index 100, and 1.0 would give 200, one past the end, which the
    // limit brings back to 199, the largest value.
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Steps of the run, set by the driver thread and read in after_frame. Frames are counted in hidden
// and timed in streaming; settle and show_again are pauses whose frames are ignored, and done ends
// the run.
enum class Phase { settle, shown, hidden, show_again, streaming, done };

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "window_frames needs a display: run it under xvfb-run\n");
        return 1;
    }
    // The process id keeps two runs at the same time out of each other's folders.
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("vantorel-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    // Set before the settings are saved and before this function starts a thread, since changing
    // the environment while other threads read it is not safe.
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    Settings settings = default_settings();
    // The first two measurements are of an idle program, so the connection is left to the driver,
    // which makes it after the hidden phase.
    settings.auto_connect = false;
    settings.onboarded = true;
    settings.captures_dir = (home / "captures").string();
    (void)save_settings(settings);

    fake_phone::PhoneOptions phone_options;
    phone_options.state.width = 1280;
    phone_options.state.height = 720;
    phone_options.state.fps = 30;
    phone_options.stream_video = true;
    auto phone = fake_phone::Phone::start(phone_options);
    if (!phone) {
        std::fprintf(stderr, "fake phone: %s\n", phone.error().message().c_str());
        return 1;
    }

    // Atomic because the driver changes it while the frame callbacks read it.
    std::atomic<Phase> phase{Phase::settle};
    // Filled in by on_start, and content uses it without a check, so on_start has to run before
    // the first frame.
    ReceiverApp* app = nullptr;
    std::thread driver;
    // Written by the driver and read after the join, which is why they need no lock.
    double shown_cpu = 0, hidden_cpu = 0, streaming_cpu = 0;
    std::vector<double> frame_ms;
    Clock::time_point frame_start;
    int frames_hidden = 0;

    shell::LoopOptions options;
    options.args = {"window_frames"};
    // Answers with an error instead of starting a tray, which keeps one out of the measurements.
    options.start_tray = [](const Engine&, const MainWindowControl&) -> Status { return Error("no tray"); };
    options.on_start = [&](ReceiverApp& a) {
        app = &a;
        // The driver has its own copies of the window control and the engine. The rest is captured
        // by reference and stays valid because main joins the thread before those locals go away.
        driver = std::thread([&, control = a.main_window, engine = a.engine] {
            const auto span = std::chrono::duration<double>(seconds);
            // Leaves start-up work out of the idle figure.
            std::this_thread::sleep_for(2s);
            phase = Phase::shown;
            double c0 = cpu_seconds();
            std::this_thread::sleep_for(span);
            // A share of one core: 0.5 CPU seconds over a span of 10 gives 0.05, printed as 5.0 %.
            // Several busy threads can take it above 100 %.
            shown_cpu = (cpu_seconds() - c0) / seconds;
            window::hide_main_window(control);
            // The phase changes only after this second, so frames drawn while the window is still
            // going away are not counted as hidden ones.
            std::this_thread::sleep_for(1s);
            phase = Phase::hidden;
            c0 = cpu_seconds();
            std::this_thread::sleep_for(span);
            hidden_cpu = (cpu_seconds() - c0) / seconds;
            // Changed before the window is shown again, or the frames that this causes would be
            // added to the hidden count.
            phase = Phase::show_again;
            window::show_main_window(control);
            engine::connect(engine, ConnectTarget::at((*phone)->address()));
            // Time for the connection and the first pictures, so that the streaming figures leave
            // out the connecting.
            std::this_thread::sleep_for(4s);
            phase = Phase::streaming;
            c0 = cpu_seconds();
            std::this_thread::sleep_for(span);
            streaming_cpu = (cpu_seconds() - c0) / seconds;
            phase = Phase::done;
        });
    };
    options.content = [&] {
        // Taken before the update, so the time measured in after_frame covers the update as well
        // as the drawing.
        frame_start = Clock::now();
        app->update();
    };
    options.after_frame = [&](ReceiverApp&, GLFWwindow*) {
        const Phase p = phase.load();
        if (p == Phase::hidden) ++frames_hidden;
        if (p == Phase::streaming) {
            frame_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count());
        }
        // False once the driver has finished, which asks the loop to stop.
        return p != Phase::done;
    };
    const Status ran = shell::run_loop(options);
    driver.join();
    // Comes before the result is checked, so a failed run removes its folder too.
    std::filesystem::remove_all(home);
    if (!ran) {
        std::fprintf(stderr, "window: %s\n", ran.error().message().c_str());
        return 1;
    }
    std::printf("cpu shown idle      %.1f %% of a core\n", shown_cpu * 100);
    std::printf("cpu hidden          %.2f %% of a core (%d frames drawn while hidden)\n", hidden_cpu * 100,
                frames_hidden);
    std::printf("cpu streaming 720p30 %.1f %% of a core (engine included)\n", streaming_cpu * 100);
    std::printf("frame time streaming p50 %.2f ms  p95 %.2f ms  max %.2f ms  (%zu frames)\n",
                percentile(frame_ms, 0.5), percentile(frame_ms, 0.95), percentile(frame_ms, 1.0), frame_ms.size());
    // _Exit neither flushes stdio nor runs destructors, so without this the figures could be lost
    // when the output goes to a pipe or a file.
    std::fflush(stdout);
    std::_Exit(0);
}
