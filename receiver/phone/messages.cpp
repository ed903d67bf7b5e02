/*
 * Maps the JSON records of the phone connection to structs and back, and renders two of them for
 * log lines. Reading is table-driven: a RecordTraits specialization lists a struct's JSON keys and
 * whether they must be present, and the read functions pass the payload to read_document for that
 * type. Writing is done by hand, key by key through a json::Writer, for Hello and Configure only.
 * A field added to a struct therefore also has to go into its table, and into the writer or debug
 * text where there is one.
 */
#include "receiver/phone/messages.hpp"

#include "core/json/debug_text.hpp"
#include "core/json/number_format.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace vantorel::json {

using P = Presence;

// protocol and name must be present; the other three may be missing. The 5 in array_text is the
// number of entries in fields and has to change with it, as do the counts in the tables below.
template <>
struct RecordTraits<Hello> {
    static constexpr std::string_view name = "struct Hello";
    static constexpr std::string_view array_text = "struct Hello with 5 elements";
    // The string is the JSON key and need not match the member: "appVersion" fills app_version.
    static constexpr auto fields = std::array{
        field<&Hello::protocol>("protocol", P::required),
        field<&Hello::name>("name", P::required),
        field<&Hello::app>("app", P::defaulted),
        field<&Hello::app_version>("appVersion", P::defaulted),
        field<&Hello::platform>("platform", P::defaulted),
    };
};

// One partial specialization serves both a camera's zoom (double) and the bitrate (uint64_t), so
// both go by the name "struct Range". Nothing here compares the bounds: min 8 with max 2 is read
// as given, and usable is what turns it down.
template <class T>
struct RecordTraits<Range<T>> {
    static constexpr std::string_view name = "struct Range";
    static constexpr std::string_view array_text = "struct Range with 2 elements";
    static constexpr auto fields = std::array{
        field<&Range<T>::min>("min", P::required),
        field<&Range<T>::max>("max", P::required),
    };
};

// fps is a list here, the rates offered at one size, while State and StreamFormat carry a single
// fps number.
template <>
struct RecordTraits<Format> {
    static constexpr std::string_view name = "struct Format";
    static constexpr std::string_view array_text = "struct Format with 3 elements";
    static constexpr auto fields = std::array{
        field<&Format::width>("width", P::required),
        field<&Format::height>("height", P::required),
        field<&Format::fps>("fps", P::required),
    };
};

// zoom is P::optional because its member is a std::optional, so a missing range stays distinct
// from any range given. A missing features key needs no such distinction and is the same as an
// empty list.
template <>
struct RecordTraits<Camera> {
    static constexpr std::string_view name = "struct Camera";
    static constexpr std::string_view array_text = "struct Camera with 7 elements";
    static constexpr auto fields = std::array{
        field<&Camera::id>("id", P::required),
        field<&Camera::name>("name", P::required),
        field<&Camera::position>("position", P::required),
        field<&Camera::lens>("lens", P::required),
        field<&Camera::zoom>("zoom", P::optional),
        field<&Camera::formats>("formats", P::required),
        field<&Camera::features>("features", P::defaulted),
    };
};

// An empty object is thus a valid record with three empty lists, which is not the same as
// Capabilities::audio being absent.
template <>
struct RecordTraits<AudioCapabilities> {
    static constexpr std::string_view name = "struct AudioCapabilities";
    // Every field has a default, so a short array never fails.
    static constexpr std::string_view array_text = "struct AudioCapabilities with 3 elements";
    static constexpr auto fields = std::array{
        field<&AudioCapabilities::codecs>("codecs", P::defaulted),
        field<&AudioCapabilities::sample_rates>("sampleRates", P::defaulted),
        field<&AudioCapabilities::channels>("channels", P::defaulted),
    };
};

// Only cameras must be present. A missing bitrate stays an empty optional, which usable rejects
// just as it rejects a range with min above max.
template <>
struct RecordTraits<Capabilities> {
    static constexpr std::string_view name = "struct Capabilities";
    static constexpr std::string_view array_text = "struct Capabilities with 4 elements";
    static constexpr auto fields = std::array{
        field<&Capabilities::cameras>("cameras", P::required),
        field<&Capabilities::codecs>("codecs", P::defaulted),
        field<&Capabilities::bitrate>("bitrate", P::optional),
        field<&Capabilities::audio>("audio", P::optional),
    };
};

// The six fields up to bitrate must be present; the rest may be missing. battery alone is
// P::optional, so an unknown level is not mistaken for a level of 0.
template <>
struct RecordTraits<State> {
    static constexpr std::string_view name = "struct State";
    static constexpr std::string_view array_text = "struct State with 15 elements";
    static constexpr auto fields = std::array{
        field<&State::camera>("camera", P::required),
        field<&State::width>("width", P::required),
        field<&State::height>("height", P::required),
        field<&State::fps>("fps", P::required),
        field<&State::codec>("codec", P::required),
        field<&State::bitrate>("bitrate", P::required),
        field<&State::zoom>("zoom", P::defaulted),
        field<&State::torch>("torch", P::defaulted),
        field<&State::stabilization>("stabilization", P::defaulted),
        field<&State::mirror>("mirror", P::defaulted),
        field<&State::thermal>("thermal", P::defaulted),
        field<&State::battery>("battery", P::optional),
        field<&State::charging>("charging", P::defaulted),
        field<&State::audio>("audio", P::defaulted),
        field<&State::mic_permission>("micPermission", P::defaulted),
    };
};

// rotation and mirror may be left out and are then 0 and false, so code that uses them cannot tell
// "not sent" from "not turned".
template <>
struct RecordTraits<StreamFormat> {
    static constexpr std::string_view name = "struct StreamFormat";
    static constexpr std::string_view array_text = "struct StreamFormat with 6 elements";
    static constexpr auto fields = std::array{
        field<&StreamFormat::codec>("codec", P::required),
        field<&StreamFormat::width>("width", P::required),
        field<&StreamFormat::height>("height", P::required),
        field<&StreamFormat::fps>("fps", P::required),
        field<&StreamFormat::rotation>("rotation", P::defaulted),
        field<&StreamFormat::mirror>("mirror", P::defaulted),
    };
};

// All three keys are needed. sampleRate and channels are single numbers here, against the lists of
// the same keys in AudioCapabilities.
template <>
struct RecordTraits<AudioFormat> {
    static constexpr std::string_view name = "struct AudioFormat";
    static constexpr std::string_view array_text = "struct AudioFormat with 3 elements";
    static constexpr auto fields = std::array{
        field<&AudioFormat::codec>("codec", P::required),
        field<&AudioFormat::sample_rate>("sampleRate", P::required),
        field<&AudioFormat::channels>("channels", P::required),
    };
};

// Only code is needed. message may come out empty, so text shown from it has to allow for that.
template <>
struct RecordTraits<ErrorMsg> {
    static constexpr std::string_view name = "struct ErrorMsg";
    static constexpr std::string_view array_text = "struct ErrorMsg with 2 elements";
    static constexpr auto fields = std::array{
        field<&ErrorMsg::code>("code", P::required),
        field<&ErrorMsg::message>("message", P::defaulted),
    };
};

}  // namespace vantorel::json

namespace vantorel::messages {

// The template argument picks the table, so the specializations have to stand above these calls,
// which instantiate the reader. Errors from read_document are passed on unchanged.
Result<Hello> read_hello(std::string_view payload) { return json::read_document<Hello>(payload); }
Result<Capabilities> read_capabilities(std::string_view payload) { return json::read_document<Capabilities>(payload); }
Result<State> read_state(std::string_view payload) { return json::read_document<State>(payload); }
Result<StreamFormat> read_stream_format(std::string_view payload) { return json::read_document<StreamFormat>(payload); }
Result<AudioFormat> read_audio_format(std::string_view payload) { return json::read_document<AudioFormat>(payload); }
Result<ErrorMsg> read_error_msg(std::string_view payload) { return json::read_document<ErrorMsg>(payload); }

// All five keys are written, empty strings too, in the order of the table for Hello. A change of a
// key has to be made in both places, or a written Hello no longer reads back.
std::string write_hello(const Hello& hello) {
    json::Writer w;
    w.begin_object();
    w.key("protocol").unsigned_number(hello.protocol);
    w.key("name").string(hello.name);
    w.key("app").string(hello.app);
    w.key("appVersion").string(hello.app_version);
    w.key("platform").string(hello.platform);
    w.end_object();
    return w.take();
}

// Each test asks whether the field is set, not what it holds, so false and 0 are sent: fps 30 with
// torch false gives {"fps":30,"torch":false}. A new field of Configure needs a line here and an
// entry in fields_of in the sender, which uses the set of fields to drop outdated requests.
std::string write_configure(const Configure& c) {
    json::Writer w;
    w.begin_object();
    if (c.camera) w.key("camera").string(*c.camera);
    if (c.width) w.key("width").unsigned_number(*c.width);
    if (c.height) w.key("height").unsigned_number(*c.height);
    if (c.fps) w.key("fps").unsigned_number(*c.fps);
    if (c.codec) w.key("codec").string(*c.codec);
    if (c.bitrate) w.key("bitrate").unsigned_number(*c.bitrate);
    if (c.zoom) w.key("zoom").double_number(*c.zoom);
    if (c.torch) w.key("torch").boolean(*c.torch);
    if (c.stabilization) w.key("stabilization").boolean(*c.stabilization);
    if (c.mirror) w.key("mirror").boolean(*c.mirror);
    if (c.audio) w.key("audio").boolean(*c.audio);
    w.end_object();
    return w.take();
}

namespace {

// Builds "Name { a: 1, b: \"x\" }".
class DebugFields {
public:
    // Opens the brace at once; only done closes it, so done has to end the chain.
    explicit DebugFields(std::string_view record) : out_(record) { out_ += " { "; }
    // The one adder that quotes its value; the others hand plain text to raw.
    DebugFields& text(std::string_view name, std::string_view value) { return raw(name, json::debug_quote(value)); }
    DebugFields& number(std::string_view name, uint64_t value) { return raw(name, std::to_string(value)); }
    DebugFields& real(std::string_view name, double value) {
        return raw(name, json::format_double(value, json::FloatStyle::debug));
    }
    DebugFields& flag(std::string_view name, bool value) { return raw(name, value ? "true" : "false"); }
    // The other adders all end here. The comma goes before a field, not after it, so the last
    // field needs no special case: first_ holds it back once, then stays false.
    DebugFields& raw(std::string_view name, std::string_view value) {
        if (!first_) out_ += ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        out_ += value;
        return *this;
    }
    std::string done() { return out_ + " }"; }

private:
    std::string out_;
    bool first_ = true;
};

}  // namespace

std::string debug_text(const State& s) {
    // Built ahead of the chain and added with raw, since text would put quotes around it: a level
    // of 0.5 shows as Some(0.5), a missing one as None.
    const std::string battery =
        s.battery ? "Some(" + json::format_double(*s.battery, json::FloatStyle::debug) + ")" : "None";
    // The names are those of the members, not the JSON keys, so "micPermission" shows as
    // mic_permission. The chain works on one temporary that lives until done has returned its own
    // string.
    return DebugFields("State")
        .text("camera", s.camera)
        .number("width", s.width)
        .number("height", s.height)
        .number("fps", s.fps)
        .text("codec", s.codec)
        .number("bitrate", s.bitrate)
        .real("zoom", s.zoom)
        .flag("torch", s.torch)
        .flag("stabilization", s.stabilization)
        .flag("mirror", s.mirror)
        .text("thermal", s.thermal)
        .raw("battery", battery)
        .flag("charging", s.charging)
        .flag("audio", s.audio)
        .text("mic_permission", s.mic_permission)
        .done();
}

// Codec "opus" at 48000 with 2 channels gives AudioFormat { codec: "opus", sample_rate: 48000,
// channels: 2 }.
std::string debug_text(const AudioFormat& f) {
    return DebugFields("AudioFormat")
        .text("codec", f.codec)
        .number("sample_rate", f.sample_rate)
        .number("channels", f.channels)
        .done();
}

}  // namespace vantorel::messages
