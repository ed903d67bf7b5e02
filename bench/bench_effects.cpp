// Cost of the look on the frame path: effects::apply_tables over one
// 1920x1080 YUY2 frame, next to a plain memcpy of the same frame (the memory
// bandwidth limit), and the portable pass used where the processor has no
// AVX-512 VBMI. Prints both and their ratio at the end, and the window's
// preview (made from the decoded 1080p I420 frame: scaled to 640x360, the
// look, RGBA) beside them; the last line is
// "ratio look/memcpy <camera-like frame / fresh memcpy>".
//
//   build/bench/bench_effects [--benchmark_repetitions=5]
#include "receiver/camera_output/wincam.hpp"
#include "receiver/media/convert.hpp"
#include "receiver/media/effects.hpp"
#include "receiver/media/preview.hpp"

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vantorel;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 2;

// A camera-like picture: smooth light and colour with a little sensor noise.
std::vector<uint8_t> camera_frame() {
    std::vector<uint8_t> frame(kFrameBytes);
    std::mt19937 random(42);
    const auto clamp = [](double x) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, x)))); };
    for (uint32_t r = 0; r < kHeight; ++r) {
        for (uint32_t x = 0; x < kWidth; x += 2) {
            uint8_t* g = &frame[(size_t{r} * kWidth + x) * 2];
            const auto luma = [&](uint32_t col) {
                return clamp(128 + 90 * std::sin(col * 0.01 + r * 0.007) + static_cast<int>(random() % 9) - 4);
            };
            g[0] = luma(x);
            g[1] = clamp(128 + 30 * std::sin(x * 0.003 + r * 0.002) + static_cast<int>(random() % 5) - 2);
            g[2] = luma(x + 1);
            g[3] = clamp(128 + 30 * std::cos(r * 0.004 - x * 0.001) + static_cast<int>(random() % 5) - 2);
        }
    }
    return frame;
}

// The worst case for the lookups' caches: every byte random.
std::vector<uint8_t> noise_frame() {
    std::vector<uint8_t> frame(kFrameBytes);
    std::mt19937 random(7);
    for (auto& b : frame) b = static_cast<uint8_t>(random());
    return frame;
}

const std::vector<uint8_t>& frame_of(bool noise) {
    static const std::vector<uint8_t> camera = camera_frame();
    static const std::vector<uint8_t> random = noise_frame();
    return noise ? random : camera;
}

Effects studio_look() {
    Effects e;
    e.look = Look::studio;
    e.brightness = 0.1f;
    e.temperature = 0.2f;
    return e;
}

// Every timed pass starts from a freshly written frame, as a decoded frame
// reaches the decoder callback; this also keeps repeated passes from
// narrowing the picture to the tables' fixed points.
template <class Pass>
void from_fresh_frame(benchmark::State& state, const std::vector<uint8_t>& source, std::vector<uint8_t>& frame,
                      Pass pass) {
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), frame.size());
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        pass();
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

void BM_ApplyLook(benchmark::State& state, bool noise) {
    const auto tables = effects::build_tables(studio_look());
    std::vector<uint8_t> frame(kFrameBytes);
    from_fresh_frame(state, frame_of(noise), frame, [&] { effects::apply_tables(tables, frame); });
}

// The pass as it runs on processors without AVX-512 VBMI.
void BM_ApplyLookPortable(benchmark::State& state, bool noise) {
    const auto tables = effects::build_tables(studio_look());
    std::vector<uint8_t> frame(kFrameBytes);
    from_fresh_frame(state, frame_of(noise), frame, [&] { effects::detail::apply_tables_portable(tables, frame); });
}

// The same frame copied into a second buffer: reads and writes as many
// bytes as the look does.
void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> frame(kFrameBytes);
    std::vector<uint8_t> copy(kFrameBytes);
    from_fresh_frame(state, frame_of(false), frame, [&] {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
    });
}

// Back-to-back copies with both buffers hot in cache: the best case.
void BM_MemcpyHot(benchmark::State& state) {
    const auto& source = frame_of(false);
    std::vector<uint8_t> copy(source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}

// The other per-frame passes beside it: the decoded I420 frame turned into
// YUY2 (with and without the look folded in), and YUY2 packed as NV12 into
// the shared frame section.
void BM_I420ToYuy2(benchmark::State& state, bool look) {
    std::vector<uint8_t> planes(size_t{kWidth} * kHeight * 3 / 2);
    std::mt19937 random(3);
    for (auto& b : planes) b = static_cast<uint8_t>(random());
    const video::I420Picture picture{planes.data(),
                                     planes.data() + size_t{kWidth} * kHeight,
                                     planes.data() + size_t{kWidth} * kHeight * 5 / 4,
                                     kWidth,
                                     kWidth / 2,
                                     kWidth / 2,
                                     kWidth,
                                     kHeight};
    const auto tables = effects::build_tables(look ? studio_look() : Effects{});
    std::vector<uint8_t> out(kFrameBytes);
    for (auto _ : state) {
        video::i420_to_yuy2(picture, out.data(), size_t{kWidth} * 2, &tables);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// The camera-like frame as the decoder gives it: I420 planes.
struct CameraPlanes {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t{kWidth} * kHeight * 3 / 2);
    CameraPlanes() {
        libyuv::YUY2ToI420(frame_of(false).data(), kWidth * 2, y(), kWidth, u(), kWidth / 2, v(), kWidth / 2, kWidth,
                           kHeight);
    }
    uint8_t* y() { return bytes.data(); }
    uint8_t* u() { return bytes.data() + size_t{kWidth} * kHeight; }
    uint8_t* v() { return bytes.data() + size_t{kWidth} * kHeight * 5 / 4; }
    video::I420Picture picture() { return {y(), u(), v(), kWidth, kWidth / 2, kWidth / 2, kWidth, kHeight}; }
};

// The window's preview of one decoded frame, as the decoder callback makes
// it twenty times a second: scaled down, the look, RGBA.
void BM_Preview(benchmark::State& state, bool look) {
    CameraPlanes planes;
    const auto tables = effects::build_tables(look ? studio_look() : Effects{});
    for (auto _ : state) {
        auto preview = video::make_preview(planes.picture(), &tables, {GST_VIDEO_COLOR_MATRIX_BT709, false});
        benchmark::DoNotOptimize(preview.data.data());
        benchmark::ClobberMemory();
    }
}

// Its first step alone: the 1080p planes scaled to 640x360 (box filter).
void BM_PreviewScale(benchmark::State& state) {
    CameraPlanes planes;
    std::vector<uint8_t> out(size_t{640} * 360 * 3 / 2);
    for (auto _ : state) {
        libyuv::I420Scale(planes.y(), kWidth, planes.u(), kWidth / 2, planes.v(), kWidth / 2, kWidth, kHeight,
                          out.data(), 640, out.data() + 640 * 360, 320, out.data() + 640 * 360 * 5 / 4, 320, 640,
                          360, libyuv::kFilterBilinear);  // as the preview scales
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_PackNv12(benchmark::State& state) {
    const auto& source = frame_of(false);
    std::vector<uint8_t> out(size_t{kWidth} * kHeight * 3 / 2);
    const auto frame = wincam::Yuy2Frame::packed(source, kWidth, kHeight);
    for (auto _ : state) {
        wincam::pack_nv12(frame, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_BuildTables(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(effects::build_tables(studio_look()));
}

// Five repetitions each; the summary takes the medians, which a busy
// machine disturbs less than single runs.
BENCHMARK(BM_Memcpy)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_MemcpyHot)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ApplyLook, Camera, false)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ApplyLook, Noise, true)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ApplyLookPortable, Camera, false)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ApplyLookPortable, Noise, true)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_I420ToYuy2, Plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_I420ToYuy2, WithLook, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackNv12)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Preview, Plain, false)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Preview, WithLook, true)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_PreviewScale)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_BuildTables)->Unit(benchmark::kMicrosecond);

// Keeps the median time per frame of each benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) times_[run.run_name.function_name + run.run_name.args] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_summary() const {
        const double copy = find("BM_Memcpy");
        const double hot = find("BM_MemcpyHot");
        std::printf("\nframe %ux%u YUY2, %zu bytes; median time per frame\n", kWidth, kHeight, kFrameBytes);
        if (copy > 0) std::printf("memcpy of a fresh frame:   %8.1f us\n", copy);
        if (hot > 0) std::printf("memcpy, both buffers hot:  %8.1f us\n", hot);
        std::printf("wide kernel (AVX-512 VBMI): %s\n", effects::detail::wide_tables_kernel() ? "used" : "not available");
        for (const char* name : {"BM_ApplyLook/Camera", "BM_ApplyLook/Noise", "BM_ApplyLookPortable/Camera",
                                 "BM_ApplyLookPortable/Noise"}) {
            const double us = find(name);
            if (us <= 0 || copy <= 0) continue;
            std::printf("%-34s %8.1f us  = %.2fx memcpy of a fresh frame", (std::string(name + 3) + ":").c_str(), us,
                        us / copy);
            if (hot > 0) std::printf(", %.2fx hot memcpy", us / hot);
            std::printf("\n");
        }
        // The preview beyond its scaling: the look and the RGBA conversion
        // of the small picture.
        const double scale = find("BM_PreviewScale");
        for (const char* name : {"BM_Preview/Plain", "BM_Preview/WithLook"}) {
            const double us = find(name);
            if (us <= 0 || copy <= 0) continue;
            std::printf("%-34s %8.1f us  = %.2fx memcpy of a fresh frame", (std::string(name + 3) + ":").c_str(), us,
                        us / copy);
            if (scale > 0) {
                std::printf("; scale %.1f us + the rest %.1f us = %.2fx memcpy", scale, us - scale,
                            (us - scale) / copy);
            }
            std::printf("\n");
        }
        // The headline figure last, for scripts to pick up.
        const double look = find("BM_ApplyLook/Camera");
        if (look > 0 && copy > 0) std::printf("ratio look/memcpy %.2f\n", look / copy);
    }

private:
    double find(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
