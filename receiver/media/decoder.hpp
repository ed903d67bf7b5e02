// The decoder pipeline: the phone's H.264 or HEVC access units in, YUY2
// frames at the output size out (rotated and mirrored as the phone asks,
// kept in proportion inside black borders). Each decoded frame is given a
// thumbnail, the current look, a pending snapshot, is handed on to the
// outputs, and gives the window's preview when one is due.
#pragma once

#include "core/result.hpp"
#include "receiver/media/gst.hpp"
#include "receiver/media/output.hpp"
#include "receiver/phone/messages.hpp"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel {

namespace video {

// The most access units, and bytes of them, that wait for the decoder. The
// phone sends in real time, so a backlog means decoding falls behind; frames
// are then dropped instead, as the only other end is ever more delay and
// memory. 32 frames is about half a second at 60 fps: enough for a burst
// after a stall of the network. A single access unit larger than the byte
// bound is still taken when nothing waits.
inline constexpr uint64_t kMaxQueuedFrames = 32;
inline constexpr uint64_t kMaxQueuedBytes = uint64_t{16} << 20;

}  // namespace video

// One decoder pipeline, used by one thread at a time (the session loop).
// Dropping it stops and releases the pipeline; its appsink callback keeps
// the VideoOutput it was built for alive until then.
struct Decoder {
    // What became of one access unit handed to push.
    struct Pushed {
        // Not decoded: the backlog was full, or frames were dropped and no
        // keyframe came since. The caller counts it as skipped.
        bool dropped = false;
        // Frames pushed before, still waiting, thrown away unseen: the
        // decoder was behind and a keyframe came, so it starts there.
        uint64_t discarded = 0;
        // Dropping has just begun (or a keyframe had to be dropped): ask the
        // phone for a keyframe now. Once for each run of dropped frames, so
        // the caller may ask on every push that says so.
        bool keyframe_wanted = false;
    };

    // Phone timestamp (microseconds) of the first frame pushed; buffer times
    // count from it.
    std::optional<uint64_t> base_pts;
    gst::Pipeline pipeline;
    gst::Ref<GstElement> appsrc;  // its element "src"
    gst::Ref<GstBus> bus;
    // Set on the streaming thread once the decoder gave out its first frame.
    std::shared_ptr<std::atomic<bool>> decoded_any = std::make_shared<std::atomic<bool>>(false);
    // Frames are being dropped until the next keyframe.
    bool dropping = false;
    bool behind_warned = false;  // one warning for each decoder

    // Stamps one access unit and pushes it into the decoder, or drops it
    // when the backlog is full (and every frame after it up to the next
    // keyframe). A keyframe that comes when the backlog is full, or after
    // dropped frames, throws away whatever still waits before it and is
    // taken. Until the decoder gave out a frame nothing is thrown away: the
    // first keyframe may carry the only parameter sets of the stream (an
    // HEVC encoder may send them once), so such a keyframe is dropped when
    // there is no room. Then reports the first error waiting on the
    // decoder's bus.
    Result<Pushed> push(std::span<const uint8_t> data, uint64_t pts_us, bool keyframe);

    // True while frames are dropped until the next keyframe.
    bool waiting_for_keyframe() const { return dropping; }
};

namespace video {

// The element names a stream format decodes with.
struct DecoderElements {
    std::string parser;
    std::string decoder;
    std::string input_media_type;  // "video/x-h264" or "video/x-h265"
};

// Whether GStreamer's registry offers an element factory of this name.
using FactoryAvailable = std::function<bool(std::string_view factory)>;

// "unsupported codec: {}" for any codec text but "h264" and "hevc". With
// hardware decoding on, the first hardware decoder that `available` names
// (the VA decoders, then the older VA-API ones), else the software one with
// a warning.
Result<DecoderElements> decoder_elements(std::string_view codec, bool hw_decode, const FactoryAvailable& available);
// The same against GStreamer's registry.
Result<DecoderElements> decoder_elements(std::string_view codec, bool hw_decode);

// The videoflip method for the phone's rotation and mirror.
std::string_view flip_method(uint32_t rotation, bool mirror);

// The launch description of the decoder pipeline.
std::string decoder_description(const DecoderElements& elements, std::string_view flip);

// Builds and starts the decoder for the format; every decoded frame goes to
// on_decoded_frame with the output.
Result<Decoder> build_decoder(const StreamFormat& format, std::shared_ptr<VideoOutput> output, bool hw_decode);

// The name of a failed flow result ("NotNegotiated"); any other negative
// result counts as "Error".
std::string_view flow_error_debug(GstFlowReturn flow);

// Every decoded frame, in this order: a thumbnail of the frame as decoded
// (at most every 200 ms), the current look, a pending snapshot served, then
// the frame handed to the outputs, then the preview when one is due (made
// from the decoded picture). The decoder pipeline gives I420, which
// the callback turns into a YUY2 frame of its own (from a pool) with the
// look applied in the same pass; a frame that gives a thumbnail gets the
// look in a second pass, after the thumbnail is taken. A frame in another
// format, or too short for an I420 picture of the output size, is dropped.
// user_data is the callback's own state holding the shared VideoOutput.
GstFlowReturn on_decoded_frame(GstAppSink* appsink, gpointer user_data);

// Installs the callback on a decoder's appsink, holding the output.
void handle_decoded_frames(GstElement* appsink, std::shared_ptr<VideoOutput> output);

}  // namespace video
}  // namespace vantorel
