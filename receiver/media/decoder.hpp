// The decoder pipeline: the phone's H.264 or HEVC access units in, YUY2
// frames at the output size out (rotated and mirrored as the phone asks,
// kept in proportion inside black borders). Each decoded frame is given a
// thumbnail, the current look, a pending snapshot, and is handed on to the
// outputs.
#pragma once

#include "core/result.hpp"
#include "receiver/media/gst.hpp"
#include "receiver/media/output.hpp"
#include "receiver/phone/messages.hpp"

#include <gst/app/gstappsink.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel {

// One decoder pipeline, used by one thread at a time (the session loop).
// Dropping it stops and releases the pipeline; its appsink callback keeps
// the VideoOutput it was built for alive until then.
struct Decoder {
    // Phone timestamp (microseconds) of the first frame pushed; buffer times
    // count from it.
    std::optional<uint64_t> base_pts;
    gst::Pipeline pipeline;
    gst::Ref<GstElement> appsrc;  // its element "src"
    gst::Ref<GstBus> bus;

    // Stamps one access unit, pushes it into the decoder and then reports
    // the first error waiting on the decoder's bus.
    Status push(std::span<const uint8_t> data, uint64_t pts_us, bool keyframe);
};

namespace video {

// The element names a stream format decodes with.
struct DecoderElements {
    std::string parser;
    std::string decoder;
    std::string input_media_type;  // "video/x-h264" or "video/x-h265"
};

// "unsupported codec: {}" for any codec text but "h264" and "hevc". With
// hardware decoding on, the hardware decoder when GStreamer has it, else the
// software one with a warning.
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
// (at most every 200 ms), the current look applied in place, a pending
// snapshot served, then the frame handed to the outputs. The appsink keeps
// references of its own to every buffer it hands out, so a frame changed in
// the new-sample callback would first be copied whole; the in-place part
// therefore runs on the appsink's sink pad, where the frame is still ours
// alone, and the callback serves the snapshot and hands the frame on.
// user_data is the shared VideoOutput, owned by the probe and the callback.
GstPadProbeReturn prepare_decoded_frame(GstPad* pad, GstPadProbeInfo* info, gpointer user_data);
GstFlowReturn on_decoded_frame(GstAppSink* appsink, gpointer user_data);

// Installs both on a decoder's appsink, each holding the output.
void handle_decoded_frames(GstElement* appsink, std::shared_ptr<VideoOutput> output);

}  // namespace video
}  // namespace vantorel
