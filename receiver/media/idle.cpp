/*
 * Supplies the picture an output shows while no phone frames arrive, and the thread that pushes
 * it. A one-shot GStreamer pipeline renders the picture once at start-up, and a plain black frame
 * takes its place if that fails. The finished buffer then moves into a detached loop, which pushes
 * light copies of it through push_frame for as long as frames stay away. The loop holds the output
 * only weakly between passes, so it never prolongs the output's life by more than the pass it is
 * in.
 */
#include "receiver/media/idle.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"

#include <gst/app/gstappsink.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace vantorel::video {
namespace {

const log::ModuleLogger logger{"vantorel_receiver::video"};

constexpr GstClockTime kRenderLimit = 3 * GST_SECOND;

// A copy of the buffer record that shares the rendered memory. Its times are
// cleared so the output appsrcs stamp it on arrival like a decoded frame:
// the rendering's own time (0) would run backwards behind the phone's
// frames.
gst::MiniRef<GstBuffer> idle_copy(GstBuffer* idle_frame) {
    GstBuffer* copy = gst_buffer_copy(idle_frame);
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(copy) = GST_CLOCK_TIME_NONE;
    return gst::MiniRef<GstBuffer>(copy);
}

}  // namespace

// For example, 1080 gives 67 and 208 gives 13, while 207 divides down to 12 and smaller heights
// stay at 12.
uint32_t idle_font_size(uint32_t height) {
    const uint32_t size = height / 16;
    return size < 13 ? 12 : size;
}

Result<gst::MiniRef<GstBuffer>> render_idle_frame(uint32_t width, uint32_t height) {
    // Checked before the sizes are pasted into the pipeline description.
    if (auto st = check_size(width, height); !st) return std::move(st).error();
    auto parsed = gst::parse_pipeline(
        "videotestsrc num-buffers=1 pattern=black ! video/x-raw,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) +
        " ! textoverlay name=text auto-resize=false valignment=center halignment=center line-alignment=center ! "
        "videoconvert ! appsink name=sink");
    if (!parsed) return std::move(parsed).error();
    gst::Pipeline pipeline(parsed->release());

    auto text = gst::find_element(pipeline.get(), "text");
    if (!text) return Error("no textoverlay");
    const std::string font = "Sans " + std::to_string(idle_font_size(height)) + "px";
    // Set as properties after parsing, so the line break and spaces need no quoting in the
    // description.
    g_object_set(text.get(), "text", "Vantorel\nOpen the app on your phone", "font-desc", font.c_str(), nullptr);

    auto sink = gst::find_element(pipeline.get(), "sink");
    if (!sink || !GST_IS_APP_SINK(sink.get())) return Error("no appsink");
    auto caps = output_caps(width, height, std::nullopt);
    if (!caps) return std::move(caps).error();
    // These caps make videoconvert deliver YUY2 at the output's size; without a rate they accept
    // whatever videotestsrc offers.
    gst_app_sink_set_caps(GST_APP_SINK(sink.get()), caps->get());

    if (auto st = gst::play(pipeline.get(), "idle screen"); !st) return std::move(st).error();
    // Comes back null on the time limit or at end of stream, hence the check below.
    gst::MiniRef<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), kRenderLimit));
    gst::stop(pipeline.get());
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    if (buffer == nullptr) return Error("idle screen render timed out");
    // The sample owns its buffer and goes away on return, so the caller gets a reference of its
    // own.
    return gst::MiniRef<GstBuffer>(gst_buffer_ref(buffer));
}

gst::MiniRef<GstBuffer> black_frame(uint32_t width, uint32_t height) {
    // A YUY2 group is 4 bytes for two pixels: 1920x1080 gives 1036800 groups, or 4147200 bytes.
    // The width must be even, so that rows need no padding.
    const uint64_t groups = uint64_t{width} * height / 2;
    gst::MiniRef<GstBuffer> buffer(gst_buffer_new_allocate(nullptr, static_cast<gsize>(groups * 4), nullptr));
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE)) {
        static constexpr uint8_t kBlack[4] = {0x10, 0x80, 0x10, 0x80};
        for (uint64_t g = 0; g < groups; ++g) std::memcpy(map.data + g * 4, kBlack, 4);
        gst_buffer_unmap(buffer.get(), &map);
    }
    return buffer;
}

void start_output_keeper(const std::shared_ptr<VideoOutput>& output) {
    auto idle = render_idle_frame(output->width, output->height);
    gst::MiniRef<GstBuffer> frame;
    if (idle) {
        frame = std::move(*idle);
    } else {
        // The outermost message only, as the user would read it.
        logger()->warn("could not render idle screen ({}); using black", idle.error().chain().front());
        frame = black_frame(output->width, output->height);
    }
    gst::Ref<GstBus> bus(gst_element_get_bus(output->pipeline.get()));
    // A strong pointer here would keep the output alive for as long as the thread runs.
    threads::start_detached(output_keeper, std::weak_ptr<VideoOutput>(output), std::move(frame), std::move(bus));
}

void output_keeper(std::weak_ptr<VideoOutput> weak, gst::MiniRef<GstBuffer> idle_frame, gst::Ref<GstBus> hub_bus) {
    for (;;) {
        gst::Ref<GstBus> virtual_bus;
        {
            auto output = weak.lock();
            if (!output) return;
            bool idle;
            {
                std::lock_guard lock(output->last_frame_mutex);
                // Pushing the idle picture leaves last_frame_at alone, so one goes out on each
                // pass until a decoded frame moves it. With passes 200 ms apart, a frame last seen
                // at 0 brings the first idle picture at about 600 ms.
                const auto now = MonotonicClock::now();
                // A clock reading before last_frame_at counts as no time.
                idle = now > output->last_frame_at && now - output->last_frame_at >= kIdleAfter;
            }
            if (idle && idle_frame) push_frame(*output, idle_copy(idle_frame.get()));
            {
                std::lock_guard lock(output->virtual_mutex);
                // Fetched anew on each pass because set_virtual_output may have swapped the
                // pipeline; the reference keeps the bus valid after the lock is released.
                if (output->virtual_output) virtual_bus.reset(gst_element_get_bus(output->virtual_output->pipeline.get()));
            }
            // The last reference may go here; the output is then released on
            // this thread.
        }
        for (GstBus* bus : {hub_bus.get(), virtual_bus.get()}) {
            if (auto text = gst::take_bus_error(bus)) logger()->warn("output error: {}", text::escape_control(*text));
        }
        std::this_thread::sleep_for(kKeeperPeriod);
    }
}

}  // namespace vantorel::video
