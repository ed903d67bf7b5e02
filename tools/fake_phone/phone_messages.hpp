// The phone's side of the JSON records: writers for what a phone sends
// (Capabilities, State, StreamFormat, AudioFormat, ErrorMsg, its Hello), the
// reader of the receiver's Configure, and how a Configure changes the
// phone's State.
#pragma once

#include "core/result.hpp"
#include "receiver/phone/messages.hpp"

#include <string>
#include <string_view>

namespace vantorel::fake_phone {

// Compact JSON with the keys in declared order, as the phone app writes them.
std::string write_hello(const Hello& hello);
std::string write_capabilities(const Capabilities& capabilities);
std::string write_state(const State& state);
std::string write_stream_format(const StreamFormat& format);
std::string write_audio_format(const AudioFormat& format);
std::string write_error_msg(const ErrorMsg& error);

Result<Configure> read_configure(std::string_view payload);

// A phone with a wide and an ultra-wide back camera and a front camera, H.264
// and HEVC, and a microphone (48 kHz mono S16LE).
Capabilities default_capabilities();
// Streaming from the first camera of default_capabilities().
State default_state();
Hello default_hello(std::string name = "Fake Phone");
StreamFormat stream_format_of(const State& state);
AudioFormat default_audio_format();

struct ConfigureEffect {
    bool state_changed = false;
    bool video_changed = false;  // codec, size or frame rate: a new StreamFormat
    bool audio_changed = false;  // the microphone went on or off
};
// Applies the fields a phone would honour: a known camera, a codec it can
// encode, a size and frame rate that are not 0, and every switch.
ConfigureEffect apply_configure(State& state, const Configure& configure, const Capabilities& capabilities);

}  // namespace vantorel::fake_phone
