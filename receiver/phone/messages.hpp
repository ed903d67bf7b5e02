// The JSON records the phone and the receiver exchange, with their readers
// (strict, from one frame's payload) and writers (compact, fixed key order).
#pragma once

#include "core/result.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantorel {

struct Hello {
    uint32_t protocol = 0;
    std::string name;
    std::string app;
    std::string app_version;
    std::string platform;
    bool operator==(const Hello&) const = default;
};

template <class T>
struct Range {
    T min{};
    T max{};
    bool operator==(const Range&) const = default;
};

// Whether a range the phone gave can be used: ordered, with finite bounds.
// Any other range counts as absent, never as something to clamp into.
template <class T>
bool usable(const Range<T>& range) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(range.min) || !std::isfinite(range.max)) return false;
    }
    return range.min <= range.max;
}
template <class T>
bool usable(const std::optional<Range<T>>& range) {
    return range && usable(*range);
}

struct Format {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> fps;
    bool operator==(const Format&) const = default;
};

struct Camera {
    std::string id;
    std::string name;
    std::string position;
    std::string lens;
    std::optional<Range<double>> zoom;
    std::vector<Format> formats;
    std::vector<std::string> features;
    bool operator==(const Camera&) const = default;
};

struct AudioCapabilities {
    std::vector<std::string> codecs;
    std::vector<uint32_t> sample_rates;
    std::vector<uint32_t> channels;
    bool operator==(const AudioCapabilities&) const = default;
};

struct Capabilities {
    std::vector<Camera> cameras;
    std::vector<std::string> codecs;
    std::optional<Range<uint64_t>> bitrate;
    std::optional<AudioCapabilities> audio;
    bool operator==(const Capabilities&) const = default;
};

struct State {
    std::string camera;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    std::string codec;
    uint64_t bitrate = 0;
    double zoom = 0.0;
    bool torch = false;
    bool stabilization = false;
    bool mirror = false;
    std::string thermal;
    std::optional<double> battery;
    bool charging = false;
    bool audio = false;
    std::string mic_permission;
    bool operator==(const State&) const = default;
};

struct StreamFormat {
    std::string codec;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint32_t rotation = 0;
    bool mirror = false;
    bool operator==(const StreamFormat&) const = default;
};

struct AudioFormat {
    std::string codec;
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

struct ErrorMsg {
    std::string code;
    std::string message;
    bool operator==(const ErrorMsg&) const = default;
};

// A request to change camera settings; only the fields that are set are sent.
struct Configure {
    std::optional<std::string> camera;
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    std::optional<uint32_t> fps;
    std::optional<std::string> codec;
    std::optional<uint64_t> bitrate;
    std::optional<double> zoom;
    std::optional<bool> torch;
    std::optional<bool> stabilization;
    std::optional<bool> mirror;
    std::optional<bool> audio;
    bool operator==(const Configure&) const = default;
};

namespace messages {

// Readers: one frame's payload to the record, or an error whose text is the
// problem and its position ("missing field `name` at line 1 column 15").
Result<Hello> read_hello(std::string_view payload);
Result<Capabilities> read_capabilities(std::string_view payload);
Result<State> read_state(std::string_view payload);
Result<StreamFormat> read_stream_format(std::string_view payload);
Result<AudioFormat> read_audio_format(std::string_view payload);
Result<ErrorMsg> read_error_msg(std::string_view payload);

// Compact JSON: all five keys of a Hello; only the set fields of a Configure
// ("{}" when none is set).
std::string write_hello(const Hello& hello);
std::string write_configure(const Configure& configure);

// The text forms in log lines: State { camera: "back", width: 1920, ... }.
std::string debug_text(const State& state);
std::string debug_text(const AudioFormat& format);

// Bytes of a payload as the reader's text view.
inline std::string_view as_text(std::span<const uint8_t> payload) {
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

}  // namespace messages
}  // namespace vantorel
