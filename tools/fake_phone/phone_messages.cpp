/*
 * Turns the phone's messages into JSON, reads the Configure a receiver sends, and works out what
 * that Configure changes. A payload goes through `read_configure` into a struct of optional
 * settings, and `apply_configure` merges those into the State and reports which streams are
 * affected. The StreamFormat is derived from the State, so the two agree when built from the same
 * copy. The defaults describe a phone whose starting State fits its own capabilities. Nothing here
 * keeps state or locks; the caller guards the State it passes in.
 */
#include "tools/fake_phone/phone_messages.hpp"

#include "core/json/record.hpp"
#include "core/json/writer.hpp"

#include <algorithm>

namespace vantorel::json {

// The receiver writes a Configure and never reads one; the phone reads it.
template <>
struct RecordTraits<Configure> {
    static constexpr std::string_view name = "struct Configure";
    // The number has to match the entries in `fields` below, so adding a setting means changing
    // both.
    static constexpr std::string_view array_text = "struct Configure with 11 elements";
    // With each field optional, a receiver can send just the settings it wants to change. A
    // missing one stays empty, and `apply_configure` then leaves that setting alone.
    static constexpr auto fields = std::array{
        field<&Configure::camera>("camera", Presence::optional),
        field<&Configure::width>("width", Presence::optional),
        field<&Configure::height>("height", Presence::optional),
        field<&Configure::fps>("fps", Presence::optional),
        field<&Configure::codec>("codec", Presence::optional),
        field<&Configure::bitrate>("bitrate", Presence::optional),
        field<&Configure::zoom>("zoom", Presence::optional),
        field<&Configure::torch>("torch", Presence::optional),
        field<&Configure::stabilization>("stabilization", Presence::optional),
        field<&Configure::mirror>("mirror", Presence::optional),
        field<&Configure::audio>("audio", Presence::optional),
    };
};

}  // namespace vantorel::json

namespace vantorel::fake_phone {
namespace {

// An empty list is written as [] and not left out, as happens with the front camera's features.
void write_strings(json::Writer& w, const std::vector<std::string>& items) {
    w.begin_array();
    for (const auto& item : items) w.string(item);
    w.end_array();
}

void write_numbers(json::Writer& w, const std::vector<uint32_t>& items) {
    w.begin_array();
    for (auto item : items) w.unsigned_number(item);
    w.end_array();
}

void write_camera(json::Writer& w, const Camera& camera) {
    w.begin_object();
    w.key("id").string(camera.id);
    w.key("name").string(camera.name);
    w.key("position").string(camera.position);
    w.key("lens").string(camera.lens);
    // A camera without a zoom range gets no "zoom" member at all, rather than a null one.
    if (camera.zoom) {
        w.key("zoom").begin_object();
        w.key("min").double_number(camera.zoom->min);
        w.key("max").double_number(camera.zoom->max);
        w.end_object();
    }
    w.key("formats").begin_array();
    for (const auto& format : camera.formats) {
        w.begin_object();
        w.key("width").unsigned_number(format.width);
        w.key("height").unsigned_number(format.height);
        w.key("fps");
        write_numbers(w, format.fps);
        w.end_object();
    }
    w.end_array();
    w.key("features");
    write_strings(w, camera.features);
    w.end_object();
}

// Each entry is a width, a height and the frame rates offered at that size: 3840 by 2160 comes at
// 30 only, 1920 by 1080 at 30 or 60.
std::vector<Format> usual_formats() {
    return {{3840, 2160, {30}}, {1920, 1080, {30, 60}}, {1280, 720, {30, 60}}, {640, 480, {15, 30}}};
}

}  // namespace

std::string write_hello(const Hello& hello) { return messages::write_hello(hello); }

// The bitrate range and the audio block are left out when unset, which tells the receiver that the
// phone doesn't state them. `apply_configure` likewise ignores an audio request when the audio
// block is missing.
std::string write_capabilities(const Capabilities& c) {
    json::Writer w;
    w.begin_object();
    w.key("cameras").begin_array();
    for (const auto& camera : c.cameras) write_camera(w, camera);
    w.end_array();
    w.key("codecs");
    write_strings(w, c.codecs);
    if (c.bitrate) {
        w.key("bitrate").begin_object();
        w.key("min").unsigned_number(c.bitrate->min);
        w.key("max").unsigned_number(c.bitrate->max);
        w.end_object();
    }
    if (c.audio) {
        w.key("audio").begin_object();
        w.key("codecs");
        write_strings(w, c.audio->codecs);
        w.key("sampleRates");
        write_numbers(w, c.audio->sample_rates);
        w.key("channels");
        write_numbers(w, c.audio->channels);
        w.end_object();
    }
    w.end_object();
    return w.take();
}

std::string write_state(const State& s) {
    json::Writer w;
    w.begin_object();
    w.key("camera").string(s.camera);
    w.key("width").unsigned_number(s.width);
    w.key("height").unsigned_number(s.height);
    w.key("fps").unsigned_number(s.fps);
    w.key("codec").string(s.codec);
    w.key("bitrate").unsigned_number(s.bitrate);
    w.key("zoom").double_number(s.zoom);
    w.key("torch").boolean(s.torch);
    w.key("stabilization").boolean(s.stabilization);
    w.key("mirror").boolean(s.mirror);
    w.key("thermal").string(s.thermal);
    // The key is written even without a reading, with null as its value, unlike the optional parts
    // of Capabilities, which disappear.
    w.key("battery");
    if (s.battery) {
        w.double_number(*s.battery);
    } else {
        w.null();
    }
    w.key("charging").boolean(s.charging);
    w.key("audio").boolean(s.audio);
    w.key("micPermission").string(s.mic_permission);
    w.end_object();
    return w.take();
}

std::string write_stream_format(const StreamFormat& f) {
    json::Writer w;
    w.begin_object();
    w.key("codec").string(f.codec);
    w.key("width").unsigned_number(f.width);
    w.key("height").unsigned_number(f.height);
    w.key("fps").unsigned_number(f.fps);
    w.key("rotation").unsigned_number(f.rotation);
    w.key("mirror").boolean(f.mirror);
    w.end_object();
    return w.take();
}

std::string write_audio_format(const AudioFormat& f) {
    json::Writer w;
    w.begin_object();
    w.key("codec").string(f.codec);
    w.key("sampleRate").unsigned_number(f.sample_rate);
    w.key("channels").unsigned_number(f.channels);
    w.end_object();
    return w.take();
}

std::string write_error_msg(const ErrorMsg& e) {
    json::Writer w;
    w.begin_object();
    w.key("code").string(e.code);
    w.key("message").string(e.message);
    w.end_object();
    return w.take();
}

// Malformed input comes back as an error in the Result, and the caller decides what to do; the
// phone logs it and carries on.
Result<Configure> read_configure(std::string_view payload) { return json::read_document<Configure>(payload); }

// The camera ids and codec names listed here are also the ones `apply_configure` accepts, so a new
// camera or codec becomes selectable by being added here.
Capabilities default_capabilities() {
    Capabilities c;
    c.cameras.push_back({"back-wide", "Back Camera", "back", "wide", Range<double>{1.0, 10.0}, usual_formats(),
                         {"torch", "stabilization"}});
    c.cameras.push_back({"back-ultrawide", "Back Ultra Wide Camera", "back", "ultrawide", Range<double>{0.5, 2.0},
                         usual_formats(), {"stabilization"}});
    c.cameras.push_back(
        {"front", "Front Camera", "front", "wide", Range<double>{1.0, 3.0}, usual_formats(), {}});
    c.codecs = {"h264", "hevc"};
    c.bitrate = Range<uint64_t>{500'000, 50'000'000};
    c.audio = AudioCapabilities{{"pcm_s16le"}, {48000}, {1}};
    return c;
}

// Has to stay within `default_capabilities`: the camera and codec are listed there, 1280 by 720 at
// 30 is one of the usual formats, and 6,000,000 lies inside the bitrate range. Fields not assigned
// here keep the defaults of the State type.
State default_state() {
    State s;
    s.camera = "back-wide";
    s.width = 1280;
    s.height = 720;
    s.fps = 30;
    s.codec = "h264";
    s.bitrate = 6'000'000;
    s.zoom = 1.0;
    s.thermal = "nominal";
    s.battery = 0.8;
    s.mic_permission = "granted";
    return s;
}

Hello default_hello(std::string name) { return {1, std::move(name), "Vantorel", "1.0", "ios"}; }

// The rotation isn't part of what is copied, so it keeps StreamFormat's own default.
StreamFormat stream_format_of(const State& state) {
    StreamFormat f;
    f.codec = state.codec;
    f.width = state.width;
    f.height = state.height;
    f.fps = state.fps;
    f.mirror = state.mirror;
    return f;
}

// Matches the single codec, sample rate and channel count offered in `default_capabilities`;
// change them together.
AudioFormat default_audio_format() { return {"pcm_s16le", 48000, 1}; }

// Judges each setting on its own, so one that is refused doesn't stop the others. With the
// defaults, a request for 1920 by 1080 and an unlisted codec changes the size, keeps "h264" and
// sets `video_changed`. Sizes and frame rates aren't compared with the camera's formats; only zero
// is ignored.
ConfigureEffect apply_configure(State& s, const Configure& c, const Capabilities& capabilities) {
    const State before = s;
    if (c.camera && std::any_of(capabilities.cameras.begin(), capabilities.cameras.end(),
                                [&](const Camera& camera) { return camera.id == *c.camera; })) {
        s.camera = *c.camera;
    }
    if (c.width && *c.width > 0) s.width = *c.width;
    if (c.height && *c.height > 0) s.height = *c.height;
    if (c.fps && *c.fps > 0) s.fps = *c.fps;
    if (c.codec && std::find(capabilities.codecs.begin(), capabilities.codecs.end(), *c.codec) !=
                       capabilities.codecs.end()) {
        s.codec = *c.codec;
    }
    // Taken as given, without a check against the range in the capabilities; `start_video` applies
    // its own cap.
    if (c.bitrate) s.bitrate = *c.bitrate;
    if (c.zoom) s.zoom = *c.zoom;
    if (c.torch) s.torch = *c.torch;
    if (c.stabilization) s.stabilization = *c.stabilization;
    if (c.mirror) s.mirror = *c.mirror;
    // When the phone offers no audio or the microphone is denied, the old value stays, and the
    // State sent afterwards shows the receiver that the request had no effect.
    if (c.audio && capabilities.audio && s.mic_permission != "denied") s.audio = *c.audio;

    ConfigureEffect effect;
    // Compared with the earlier copy and not with the request, so asking again for the current
    // values counts as no change.
    effect.state_changed = !(s == before);
    // Covers the settings that end up in the StreamFormat. A new bitrate, zoom or camera alone
    // leaves this false, so running video isn't restarted for it.
    effect.video_changed = s.codec != before.codec || s.width != before.width || s.height != before.height ||
                           s.fps != before.fps || s.mirror != before.mirror;
    effect.audio_changed = s.audio != before.audio;
    return effect;
}

}  // namespace vantorel::fake_phone
