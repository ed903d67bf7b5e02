// One raw frame through a GStreamer element chain, for comparing our own
// picture code with GStreamer's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantorel::testing {

// "video/x-raw,format=F,width=W,height=H,framerate=30/1,pixel-aspect-ratio=1/1".
std::string raw_caps(const char* format, std::uint32_t width, std::uint32_t height);

// One frame through "appsrc ! <middle> ! appsink": the first sample out, its
// planes without row padding (luma rows, then chroma rows; YUY2 is one plane).
// Empty, with a test failure, when no frame comes out.
std::vector<std::uint8_t> run_frame(const std::string& input_caps, std::span<const std::uint8_t> input,
                                    const std::string& middle);

}  // namespace vantorel::testing
