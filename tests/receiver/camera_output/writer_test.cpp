// The frame writer against a real shared section made as the camera library
// makes it, and against a real GStreamer app sink.
#include "receiver/camera_output/wincam.hpp"
#include "receiver/media/camera_sink.hpp"
#include "receiver/media/gst.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/one_frame.hpp"
#include "tests/support/section_reader.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::raw_caps;
using testing::run_frame;
using testing::CameraSection;
using testing::LogCapture;
using testing::ReadFrame;
using testing::ReadOutcome;
using wincam::FrameWriter;
using wincam::Nv12Frame;

// Checks that camera frames written into a shared section come out as a reader would see them, and
// that the writer opens, refuses and revisits sections as agreed. CameraSection plays the camera's
// side: it creates the tagged section, and a FrameWriter finds it by name on the first usable
// frame. Frames go in directly through write, as hand-made samples through write_sample, or from a
// running app sink through write_frame. The results are read from the raw header and slots or
// through read_latest. Tests that concern log lines start a LogCapture before the writer does
// anything, and waits are driven by writing more frames, because the writer looks at the section
// only when a frame arrives.
constexpr const char* kTarget = "vantorel_receiver::wincam";
constexpr const char* kOpened = "info: an app opened the Vantorel camera";
constexpr const char* kWrongTag = "warning: the installed camera doesn't match this app version; reinstall Vantorel";
constexpr const char* kUntagged = "debug: the camera's frame section carries no tag yet; waiting for the camera";

// The i / 251 term keeps the data from repeating every 256 bytes. At i = 256 the product 1792 is 0
// modulo 256, but 256 / 251 adds 1, so the byte is seed + 1 and not seed. A copy shifted by 256
// bytes therefore fails the comparison, and different seeds tell successive frames apart.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return v;
}

// A sample as the virtual-camera pipeline hands it over: NV12 caps of the
// given size and a buffer holding `bytes`.
GstSample* make_sample(const std::string& caps_text, const std::vector<std::uint8_t>& bytes) {
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    // Empty text stands for a sample without caps, which is a null pointer and not an empty caps
    // object; the two are tested separately.
    GstCaps* caps = caps_text.empty() ? nullptr : gst_caps_from_string(caps_text.c_str());
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    // The sample holds its own references to the buffer and caps, so the local ones are dropped
    // here. The caller owns the returned sample and must unref it.
    gst_buffer_unref(buffer);
    if (caps) gst_caps_unref(caps);
    return sample;
}

// Signed sizes let a test put a negative width or a zero height into the caps text.
std::string nv12_caps(long width, long height) {
    return "video/x-raw,format=NV12,width=" + std::to_string(width) + ",height=" + std::to_string(height);
}

// The sample is released before the caller checks the section, so what the checks find there has
// to be a copy and not a view of the buffer.
void write_bytes(FrameWriter& writer, const std::string& caps, const std::vector<std::uint8_t>& bytes) {
    GstSample* sample = make_sample(caps, bytes);
    wincam::write_sample(sample, writer);
    gst_sample_unref(sample);
}

// Meaningful only while no write is running, which holds here because the callers write and check
// on the same thread. An even value means a complete frame, an odd one a copy that was begun and
// not finished.
std::uint64_t seq_of(const CameraSection& s, int slot) { return s.header()->slots[slot].seq; }

class WincamWriter : public ::testing::Test {
protected:
    // Runs before every test; initialising GStreamer again after the first time does nothing.
    void SetUp() override { gst_init(nullptr, nullptr); }
};

TEST_F(WincamWriter, FramesRotateThroughSlotsAndSeqCountsTwicePerFrame) {
    CameraSection section;
    FrameWriter writer(section.name());
    // The first frame goes to slot 1, not 0: each frame takes the slot after the latest one, and
    // latest starts at 0. With three slots, frame n lands in (n + 1) % 3, so frame 2 wraps round
    // to slot 0.
    const std::uint32_t expected_latest[] = {1, 2, 0, 1, 2, 0, 1};
    // Taken before the first write so that writer_tick can be bounded from both sides without
    // knowing its exact value.
    const std::uint64_t before = section::tick_ms();
    for (std::size_t n = 0; n < std::size(expected_latest); ++n) {
        const auto bytes = pattern(wincam::frame_bytes(64, 32), static_cast<std::uint8_t>(n));
        writer.write(Nv12Frame::packed(bytes, 64, 32));
        const std::uint32_t slot = expected_latest[n];
        ASSERT_EQ(section.header()->latest, slot) << "frame " << n;
        EXPECT_EQ(section.header()->frames_written, n + 1);
        EXPECT_EQ(section.header()->slots[slot].width, 64u);
        EXPECT_EQ(section.header()->slots[slot].height, 32u);
        EXPECT_EQ(std::memcmp(section.slot(slot), bytes.data(), bytes.size()), 0);
    }
    // Seven frames: slot 1 took three, slots 2 and 0 two each.
    EXPECT_EQ(seq_of(section, 1), 6u);
    // Two frames at two counts each, one when the copy starts and one when it is done.
    EXPECT_EQ(seq_of(section, 2), 4u);
    EXPECT_EQ(seq_of(section, 0), 4u);
    EXPECT_GE(section.header()->writer_tick, before);
    EXPECT_LE(section.header()->writer_tick, section::tick_ms());
    // The reader's tick belongs to the other side, and writing frames must leave it alone.
    EXPECT_EQ(section.header()->reader_tick, 0u);
}

TEST_F(WincamWriter, FrameSizesAndBufferLengths) {
    struct Case {
        const char* name;
        long width;
        long height;
        long extra;  // bytes more (or fewer) than the frame needs
        bool written;
    };
    const Case cases[] = {
        {"largest frame", 1920, 1080, 0, true},
        {"one column too wide", 1921, 1080, 0, false},
        {"one row too high", 1920, 1081, 0, false},
        {"buffer one byte short", 1920, 1080, -1, false},
        {"longer buffer", 64, 32, 100, true},
        {"negative width", -4, 32, 0, false},
        {"zero height", 64, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraSection section;
        FrameWriter writer(section.name());
        // Slot 1 is where a new section's first frame goes. Filling it with a known byte shows
        // both whether a copy began and where it stopped.
        std::memset(section.slot(1), 0xEE, wincam::kSlotSize);
        const auto w = static_cast<std::uint32_t>(c.width), h = static_cast<std::uint32_t>(c.height);
        // A size of zero or less has no frame length, and -4 cast to unsigned would be 4294967292.
        // Such cases get an arbitrary 64 bytes, so it is the size in the caps that is put to the
        // test.
        const std::uint64_t needed = c.width > 0 && c.height > 0 ? wincam::frame_bytes(w, h) : 64;
        // The sum is done in signed arithmetic so that a negative extra shortens the buffer:
        // 1920x1080 needs 3110400 bytes, and an extra of -1 gives 3110399.
        const auto bytes = pattern(static_cast<std::size_t>(static_cast<long>(needed) + c.extra), 3);
        write_bytes(writer, nv12_caps(c.width, c.height), bytes);

        // A refused size still opens the section, unlike caps without a usable width or height,
        // which are dropped earlier.
        ASSERT_TRUE(writer.is_open());
        if (!c.written) {
            EXPECT_EQ(section.header()->frames_written, 0u);
            // A seq still at 0 shows that the frame was refused before the slot was marked as
            // being written, so a reader never sees a half-begun slot.
            EXPECT_EQ(seq_of(section, 1), 0u);
            // The pattern with seed 3 starts with the byte 3, so a surviving 0xEE means that the
            // copy never started.
            EXPECT_EQ(section.slot(1)[0], 0xEE);
            continue;
        }
        EXPECT_EQ(section.header()->frames_written, 1u);
        EXPECT_EQ(seq_of(section, 1), 2u);
        // Compares the frame's length and not the buffer's: the longer buffer holds 3172 bytes, of
        // which only the first 3072 are picture.
        EXPECT_EQ(std::memcmp(section.slot(1), bytes.data(), needed), 0);
        // Only the frame's bytes are copied; the rest of the slot stays.
        if (needed < wincam::kSlotSize) {
            // Looks at the first byte after the frame, byte 3072 for 64x32. The condition above
            // keeps the index inside the slot when a frame fills it completely.
            EXPECT_EQ(section.slot(1)[needed], 0xEE);
        }
    }
}

TEST_F(WincamWriter, OddSizesTakeTheBytesTheReaderCounts) {
    CameraSection section;
    FrameWriter writer(section.name());
    std::memset(section.slot(1), 0xEE, 64);
    const auto bytes = pattern(64, 5);
    // Luma takes 5 * 3 = 15 bytes and chroma 15 / 2 = 7, rounded down, so 22 of the 64 bytes given
    // belong to the frame.
    writer.write(Nv12Frame::packed(bytes, 5, 3));  // 15 + 7 bytes
    ASSERT_EQ(section.header()->frames_written, 1u);
    EXPECT_EQ(std::memcmp(section.slot(1), bytes.data(), 22), 0);
    // Byte 22 is the first one a count rounded up would overwrite. Writer and reader must round
    // alike, or the reader would take stale bytes as picture.
    EXPECT_EQ(section.slot(1)[22], 0xEE);
    ReadFrame frame;
    ASSERT_EQ(testing::read_latest(section.header(), frame), ReadOutcome::frame);
    EXPECT_EQ(frame.bytes.size(), 22u);
}

TEST_F(WincamWriter, SamplesWithoutUsableCapsAreDropped) {
    const auto bytes = pattern(wincam::frame_bytes(64, 32), 1);
    const std::string cases[] = {
        "",                                          // no caps at all
        "video/x-raw,format=NV12,height=32",         // no width
        "video/x-raw,width=(string)64,height=32",   // width not an integer
        "video/x-raw,width=64,height=(double)32.0",  // height not an integer
    };
    for (const auto& caps : cases) {
        SCOPED_TRACE(caps);
        CameraSection section;
        FrameWriter writer(section.name());
        // The buffer is long enough for 64x32 in each case, so only the caps can be the reason for
        // the drop.
        write_bytes(writer, caps, bytes);
        EXPECT_FALSE(writer.is_open()) << "dropped before the section is looked at";
        EXPECT_EQ(section.header()->frames_written, 0u);
    }
    // Empty caps and a sample without a buffer.
    CameraSection section;
    FrameWriter writer(section.name());
    // Neither buffer nor caps: write_sample has to cope with both being null.
    GstSample* empty = gst_sample_new(nullptr, nullptr, nullptr, nullptr);
    wincam::write_sample(empty, writer);
    gst_sample_unref(empty);
    // A caps object that exists but holds no structure passes a null check, yet has nothing to
    // read a width from.
    GstCaps* no_structure = gst_caps_new_empty();
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GstSample* sample = gst_sample_new(buffer, no_structure, nullptr, nullptr);
    wincam::write_sample(sample, writer);
    gst_sample_unref(sample);
    gst_buffer_unref(buffer);
    gst_caps_unref(no_structure);
    EXPECT_EQ(section.header()->frames_written, 0u);
}

TEST_F(WincamWriter, WithoutSectionFramesAreDroppedSilently) {
    LogCapture logs(kTarget);
    // Nothing creates a section under this name, which is the usual state while no app uses the
    // camera. It must not fill the log, however many frames pass by.
    FrameWriter writer(testing::unique_section_name());
    const auto bytes = pattern(wincam::frame_bytes(64, 32), 1);
    for (int i = 0; i < 3; ++i) writer.write(Nv12Frame::packed(bytes, 64, 32));
    EXPECT_FALSE(writer.is_open());
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(WincamWriter, FrameThatOpensTheSectionIsWritten) {
    LogCapture logs(kTarget);
    CameraSection section;
    FrameWriter writer(section.name());
    const auto bytes = pattern(wincam::frame_bytes(64, 32), 9);
    // Opening and writing happen in the same call, so the first frame isn't lost to the opening.
    writer.write(Nv12Frame::packed(bytes, 64, 32));
    EXPECT_TRUE(writer.is_open());
    EXPECT_EQ(section.header()->frames_written, 1u);
    EXPECT_EQ(logs.count(kOpened), 1u);

    ReadFrame frame;
    ASSERT_EQ(testing::read_latest(section.header(), frame), ReadOutcome::frame);
    // Compares the whole vector, so the length the reader derives from width and height is checked
    // along with the content.
    EXPECT_EQ(frame.bytes, bytes);
}

// Writes the frame until the condition holds or the limit passes, pausing
// between frames as a pipeline would; whether the condition came true.
template <class Condition>
bool write_until(FrameWriter& writer, const Nv12Frame& frame, Condition done, std::chrono::milliseconds limit = 10s) {
    const auto start = std::chrono::steady_clock::now();
    // The condition is tested before each write, so writing stops at the very frame that made it
    // true. Tests rely on this when they expect exactly one written frame after waiting for
    // is_open. A condition that already holds writes nothing.
    while (!done()) {
        if (std::chrono::steady_clock::now() - start >= limit) return false;
        writer.write(frame);
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Frames keep coming for a while, long enough for the writer to look at the
// section again at least twice.
void write_for(FrameWriter& writer, const Nv12Frame& frame, std::chrono::milliseconds span) {
    // The condition never holds, so the limit ends the loop and the false result carries no
    // meaning. With about a second between looks, 2500 ms covers the first look and two more.
    write_until(writer, frame, [] { return false; }, span);
}

TEST_F(WincamWriter, AnotherTagKeepsWriterClosedAndWarnsOncePerTag) {
    LogCapture logs(kTarget);
    CameraSection section(0x32435256);  // "VRC2"
    FrameWriter writer(section.name());
    const auto bytes = pattern(wincam::frame_bytes(64, 32), 2);
    const auto frame = Nv12Frame::packed(bytes, 64, 32);

    // The first frame triggers a look at once; only later looks are spaced out.
    writer.write(frame);
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(logs.count(kWrongTag), 1u);

    // The writer keeps looking while frames come, but says it only once.
    write_for(writer, frame, 2500ms);
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(logs.count(kWrongTag), 1u);

    // A camera of yet another version is worth a word again.
    section.set_magic(0x33435256);  // "VRC3"
    // Waiting for at least two lets a surplus warning end the loop as well; the exact count is
    // checked below.
    ASSERT_TRUE(write_until(writer, frame, [&] { return logs.count(kWrongTag) >= 2; }));
    // Longer than the pause between looks, so the same tag is seen again and a repeated warning
    // would have time to appear.
    write_for(writer, frame, 1500ms);
    EXPECT_EQ(logs.count(kWrongTag), 2u);
    EXPECT_EQ(section.header()->frames_written, 0u);

    // Once the section carries our tag, an attempt opens it.
    section.set_magic(wincam::kMagic);
    ASSERT_TRUE(write_until(writer, frame, [&] { return writer.is_open(); }));
    // Only the frame that opened the section is in it; those sent while the tag was wrong were
    // dropped, not kept for later.
    EXPECT_EQ(section.header()->frames_written, 1u);
    EXPECT_EQ(logs.count(kOpened), 1u);
    EXPECT_EQ(logs.count(kWrongTag), 2u);
}

TEST_F(WincamWriter, SectionIsLookedAtAgainAtMostOnceASecond) {
    CameraSection section(0x32435256);
    FrameWriter writer(section.name());
    const auto bytes = pattern(wincam::frame_bytes(64, 32), 2);
    const auto frame = Nv12Frame::packed(bytes, 64, 32);
    // Read before the first attempt, so the measured span can't come out shorter than the writer's
    // own pause.
    const auto first = std::chrono::steady_clock::now();
    writer.write(frame);
    ASSERT_FALSE(writer.is_open());
    // The right tag is in place almost at once, so whatever time passes until opening is the
    // writer's waiting and not the section's.
    section.set_magic(wincam::kMagic);
    ASSERT_TRUE(write_until(writer, frame, [&] { return writer.is_open(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - first, 1s);
}

// A camera library that stopped between making the section and tagging it
// leaves it zero-filled: no other version is there, so nothing to warn of.
TEST_F(WincamWriter, UntaggedSectionIsWaitedForQuietly) {
    // The line about a missing tag is logged at debug level, so the capture has to be set that low
    // to see it.
    LogCapture logs(kTarget, spdlog::level::debug);
    // A tag of 0 is what a freshly zeroed section holds, and the writer treats it differently from
    // a foreign tag.
    CameraSection section(0);
    FrameWriter writer(section.name());
    const auto bytes = pattern(wincam::frame_bytes(64, 32), 4);
    const auto frame = Nv12Frame::packed(bytes, 64, 32);

    write_for(writer, frame, 2500ms);
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(section.header()->frames_written, 0u);
    EXPECT_EQ(logs.count(kWrongTag), 0u);
    EXPECT_EQ(logs.count(kUntagged), 1u) << "one line for whoever reads the debug log";

    section.set_magic(wincam::kMagic);
    ASSERT_TRUE(write_until(writer, frame, [&] { return writer.is_open(); }));
    EXPECT_EQ(section.header()->frames_written, 1u);
    EXPECT_EQ(logs.count(kOpened), 1u);
    EXPECT_EQ(logs.count(kWrongTag), 0u);
}

// A writer that died mid-copy leaves its slot odd. The next frame written
// into that slot must read as complete, and every later one too.
TEST_F(WincamWriter, SlotLeftOddByADeadWriterIsRepairedByTheNextFrame) {
    CameraSection section;
    // Slot 1 is written first; every slot starts odd, one of them at the
    // top of the counter.
    const std::uint64_t planted[wincam::kSlotCount] = {7, 5, ~std::uint64_t{0}};
    // Indexed by slot, not by writing order: the first frame meets 5 in slot 1, the second the
    // all-ones value in slot 2, the third 7 in slot 0. All ones is odd, and one more step wraps it
    // to 0, so the odd and even rule has to survive the overflow too.
    for (std::size_t slot = 0; slot < wincam::kSlotCount; ++slot) section.header()->slots[slot].seq = planted[slot];
    FrameWriter writer(section.name());

    std::uint64_t last_seq[wincam::kSlotCount] = {};
    for (std::uint8_t n = 0; n < 7; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const auto bytes = pattern(wincam::frame_bytes(64, 32), n);
        writer.write(Nv12Frame::packed(bytes, 64, 32));
        ReadFrame frame;
        ASSERT_EQ(testing::read_latest(section.header(), frame), ReadOutcome::frame);
        EXPECT_EQ(frame.slot, (n + 1u) % wincam::kSlotCount);
        EXPECT_EQ(frame.seq % 2, 0u);
        EXPECT_EQ(frame.bytes, bytes);
        // The first three frames have no predecessor in their slot. From n = 3 on there is one:
        // frame 3 goes to slot (3 + 1) % 3 = 1, where frame 0 was. An unchanged seq would let a
        // reader take the new frame for the old one.
        if (n >= wincam::kSlotCount) {
            EXPECT_NE(frame.seq, last_seq[frame.slot]) << "a new frame, a new seq";
        }
        last_seq[frame.slot] = frame.seq;
    }
}

// The packed bytes of a buffer as GStreamer itself lays out its planes.
std::vector<std::uint8_t> packed_nv12(GstBuffer* buffer, GstCaps* caps, int* luma_stride) {
    GstVideoInfo info;
    EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
    GstVideoFrame frame;
    EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    std::vector<std::uint8_t> out;
    for (int plane = 0; plane < 2; ++plane) {
        const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        // Half as many chroma rows as luma rows, but each just as wide, since the two chroma
        // samples are interleaved. For 1366x768 that makes 1366 * (768 + 384) = 1573632 bytes.
        // Right for even sizes only.
        for (int row = 0; row < (plane == 0 ? h : h / 2); ++row) {
            out.insert(out.end(), data + row * stride, data + row * stride + w);
        }
    }
    *luma_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    // The plane pointers and strides belong to the mapping, so everything needed from them has
    // been read by now.
    gst_video_frame_unmap(&frame);
    return out;
}

// Shared by the pad probe and the sample callback through their data pointer. It doesn't own the
// writer, and it must outlive the running pipeline, which keeps only its address. The test reads
// it once the pipeline has stopped.
struct SinkState {
    FrameWriter* writer;
    std::vector<std::uint8_t> last_packed;
    int luma_stride = 0;
};

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data) {
    // The result goes back to the sink as its flow state, so an error returned here would stop the
    // stream.
    return wincam::write_frame(sink, *static_cast<SinkState*>(data)->writer);
}

// Runs before the sink takes each buffer: GStreamer's own view of the frame.
GstPadProbeReturn remember_frame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<SinkState*>(data);
    // Returns a reference of its own, which is released below.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // Overwritten with every buffer, so after the stream ends it holds the last frame, the same
    // one the section has as its latest.
    state->last_packed = packed_nv12(GST_PAD_PROBE_INFO_BUFFER(info), caps, &state->luma_stride);
    gst_caps_unref(caps);
    return GST_PAD_PROBE_OK;
}

TEST_F(WincamWriter, PaddedRowsFromARealAppSinkArriveUnsheared) {
    CameraSection section;
    FrameWriter writer(section.name());
    SinkState state{&writer, {}, 0};

    GError* error = nullptr;
    // 1366 is not a multiple of 4, so GStreamer's default layout pads each row to 1368 bytes. A
    // copy that ignored this would shift every row by 2 more bytes than the one before. sync=false
    // lets the four frames through without waiting for their display times.
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=4 pattern=smpte ! video/x-raw,format=NV12,width=1366,height=768,framerate=30/1 "
        "! appsink name=wincam sync=false",
        &error);
    ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "wincam");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_new_sample;
    // Callbacks and probe are installed before the pipeline starts; otherwise early frames could
    // pass unseen and the count of four would not hold.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &state, nullptr);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, remember_frame, &state, nullptr);
    gst_object_unref(pad);

    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // Null means that neither end of stream nor an error came within 60 seconds.
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
    gst_message_unref(msg);
    gst_object_unref(bus);
    // Stops the streaming thread, so state and the section can be read below without a lock.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);

    // With unpadded rows, a writer that ignored the stride would pass as well, and the test would
    // prove nothing.
    ASSERT_GT(state.luma_stride, 1366) << "the buffers must have padded rows for this test";
    EXPECT_EQ(section.header()->frames_written, 4u);
    ReadFrame frame;
    ASSERT_EQ(testing::read_latest(section.header(), frame), ReadOutcome::frame);
    EXPECT_EQ(frame.width, 1366u);
    EXPECT_EQ(frame.height, 768u);
    ASSERT_EQ(frame.bytes.size(), state.last_packed.size());
    EXPECT_TRUE(frame.bytes == state.last_packed) << "the frame in the section is sheared";
}

TEST_F(WincamWriter, SinkWithoutSampleAnswersEndOfStream) {
    GstElement* pipeline =
        gst_parse_launch("videotestsrc num-buffers=0 ! video/x-raw,format=NV12 ! appsink name=wincam", nullptr);
    ASSERT_NE(pipeline, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waiting for the end first keeps the next step from blocking, since pulling from an app sink
    // waits for a sample or the end of the stream.
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GST_MESSAGE_EOS);
    ASSERT_NE(msg, nullptr);
    gst_message_unref(msg);
    gst_object_unref(bus);

    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "wincam");
    FrameWriter writer(testing::unique_section_name());
    // The writer's section doesn't exist either, so the answer can come only from the state of the
    // sink.
    EXPECT_EQ(wincam::write_frame(GST_APP_SINK(sink), writer), GST_FLOW_EOS);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

// ---- YUY2 packed as NV12 -----------------------------------------------------

// A videotestsrc picture as YUY2, or random bytes for "noise".
std::vector<std::uint8_t> yuy2_picture(const std::string& source, std::uint32_t width, std::uint32_t height) {
    if (source == "noise") {
        std::vector<std::uint8_t> bytes(std::size_t{width} * height * 2);
        // The seed depends on the size alone, 64 * 31 + 32 = 2016 for 64x32, so a failure with
        // noise can be repeated with the same bytes.
        std::mt19937 random(width * 31 + height);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        return bytes;
    }
    auto parsed = gst::parse_pipeline("videotestsrc num-buffers=1 pattern=" + source + " ! " +
                                      raw_caps("YUY2", width, height) + " ! appsink name=sink sync=false");
    EXPECT_TRUE(parsed) << parsed.error().message();
    // A function that returns a value can't use ASSERT, so failures are recorded with EXPECT and
    // an empty picture is returned.
    if (!parsed) return {};
    gst::Pipeline pipeline(parsed->release());
    auto sink = gst::find_element(pipeline.get(), "sink");
    EXPECT_TRUE(gst::play(pipeline.get(), "test source"));
    // Gives null after 30 seconds or at the end of the stream, so a stuck source fails the test
    // instead of hanging it.
    gst::MiniRef<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 30 * GST_SECOND));
    EXPECT_TRUE(sample);
    if (!sample) return {};
    GstVideoInfo info;
    EXPECT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())));
    const gst::PictureMap picture(gst_sample_get_buffer(sample.get()), info);
    EXPECT_TRUE(picture.ok());
    return picture.packed();
}

// The frame-section branch used to be "videoscale ! videoconvert
// chroma-mode=none" to NV12 at the section's size; it is now videoscale to
// YUY2 at that size and pack_nv12. Both give the same bytes, scaled or not.
TEST_F(WincamWriter, PackedYuy2MatchesVideoconvertToNv12ByteForByte) {
    ASSERT_TRUE(gst::init());
    struct Case {
        std::uint32_t width, height;          // the frames pushed
        std::uint32_t out_width, out_height;  // the section's frames
    };
    // The last case narrows the picture and makes it taller at once, so scaling runs in both
    // directions. 642x362 has an odd number of chroma rows, 181.
    const Case cases[] = {{64, 32, 64, 32}, {642, 362, 642, 362}, {1920, 1080, 1920, 1080}, {2560, 720, 1920, 1080}};
    for (const auto& c : cases) {
        for (const std::string source : {"smpte", "snow", "zone-plate", "colors", "noise"}) {
            SCOPED_TRACE(source + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
            const auto input = yuy2_picture(source, c.width, c.height);
            ASSERT_EQ(input.size(), std::size_t{c.width} * c.height * 2);
            const std::string in_caps = raw_caps("YUY2", c.width, c.height);
            // The reference: GStreamer does both the scaling and the conversion. Below, it only
            // scales, and pack_nv12 does the rest.
            const auto converted = run_frame(in_caps, input,
                                             "videoscale ! videoconvert chroma-mode=none ! " +
                                                 raw_caps("NV12", c.out_width, c.out_height));
            const auto scaled =
                run_frame(in_caps, input, "videoscale ! " + raw_caps("YUY2", c.out_width, c.out_height));
            ASSERT_EQ(converted.size(), wincam::frame_bytes(c.out_width, c.out_height));
            ASSERT_EQ(scaled.size(), std::size_t{c.out_width} * c.out_height * 2);

            // One byte longer than the frame, as a guard against writing past its end. It is
            // removed after the check so that the sizes match again.
            std::vector<std::uint8_t> packed(converted.size() + 1, 0xEE);
            wincam::pack_nv12(wincam::Yuy2Frame::packed(scaled, c.out_width, c.out_height), packed.data());
            EXPECT_EQ(packed.back(), 0xEE) << "written past the frame";
            packed.pop_back();
            const auto first_difference = std::mismatch(packed.begin(), packed.end(), converted.begin());
            EXPECT_TRUE(first_difference.first == packed.end())
                << "first difference at byte " << (first_difference.first - packed.begin());

            // The same rows padded and placed after an offset pack alike.
            const std::size_t row = std::size_t{c.out_width} * 2, stride = row + 36, offset = 20;
            // For 64 pixels a row has 128 bytes and the stride is 164, so row 1 starts at 20 + 164
            // = 184. The fill differs from the guard byte and stands for padding that must not
            // reach the output.
            std::vector<std::uint8_t> padded(offset + stride * c.out_height, 0x5A);
            for (std::size_t y = 0; y < c.out_height; ++y) {
                std::memcpy(&padded[offset + y * stride], &scaled[y * row], row);
            }
            wincam::Yuy2Frame strided{padded, c.out_width, c.out_height, offset, stride};
            std::vector<std::uint8_t> from_padded(packed.size());
            wincam::pack_nv12(strided, from_padded.data());
            EXPECT_TRUE(from_padded == packed);
        }
    }
}

// YUY2 samples reach the section packed as NV12, from a real app sink whose
// buffers may pad their rows; unusable YUY2 frames are dropped.
TEST_F(WincamWriter, Yuy2SamplesArePackedIntoTheSlot) {
    ASSERT_TRUE(gst::init());
    CameraSection section;
    FrameWriter writer(section.name());
    const auto input = yuy2_picture("smpte", 642, 362);
    // No scaling here, as input and section frame have the same size; only the conversion is
    // compared.
    const auto expected = run_frame(raw_caps("YUY2", 642, 362), input,
                                    "videoconvert chroma-mode=none ! " + raw_caps("NV12", 642, 362));
    write_bytes(writer, raw_caps("YUY2", 642, 362), input);
    ASSERT_EQ(section.header()->frames_written, 1u);
    ReadFrame frame;
    ASSERT_EQ(testing::read_latest(section.header(), frame), ReadOutcome::frame);
    EXPECT_EQ(frame.width, 642u);
    EXPECT_EQ(frame.height, 362u);
    EXPECT_TRUE(frame.bytes == expected);

    struct Case {
        const char* name;
        std::uint32_t width, height;
        long extra;
    };
    // Unlike NV12 frames, where 5x3 is accepted, YUY2 frames need even sizes. 1922 is even, so
    // that case is refused for its width limit alone.
    const Case dropped[] = {
        {"odd width", 63, 32, 0}, {"odd height", 64, 31, 0}, {"too wide", 1922, 1080, 0},
        {"one byte short", 64, 32, -1},
    };
    for (const auto& c : dropped) {
        SCOPED_TRACE(c.name);
        // Two bytes per pixel, so the short case has 64 * 32 * 2 - 1 = 4095 bytes.
        const auto bytes = pattern(static_cast<std::size_t>(long{c.width} * c.height * 2 + c.extra), 4);
        write_bytes(writer, raw_caps("YUY2", c.width, c.height), bytes);
        // The section is shared by all the cases, so the count stays at the one good frame from
        // above.
        EXPECT_EQ(section.header()->frames_written, 1u);
    }
}

}  // namespace
}  // namespace vantorel
