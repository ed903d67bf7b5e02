// Reading settings.json. The plain keys are strict: one bad value rejects
// the whole file. "effects" and "scenes" are read as generic JSON values;
// when they are well-formed but unusable only they fall back to their
// defaults.
#include "core/files.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "receiver/settings/file.hpp"
#include "receiver/settings/settings.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace vantorel {
namespace {

// "effects": the record, or the default effects when the value is
// well-formed JSON but not a usable record; clamped either way.
Effects effects_or_default(const json::Value& value) {
    auto effects = effects::from_json(value);
    return effects::clamp(effects ? *effects : Effects{});
}

bool read_effects(json::Parser& p, Settings& out) {
    json::Value value;
    if (!json::read_value(p, value)) return false;
    out.effects = effects_or_default(value);
    return true;
}

// Scene fields from generic values. Each returns false on a wrong kind.
bool scene_text(const json::Value& v, std::string& out) {
    const auto* s = v.if_string();
    if (!s) return false;
    out = *s;
    return true;
}

bool scene_unsigned(const json::Value& v, uint64_t max, uint64_t& out) {
    const auto* n = v.if_number();
    if (!n || n->kind != json::Number::Kind::unsigned_int || n->u > max) return false;
    out = n->u;
    return true;
}

bool scene_u32(const json::Value& v, uint32_t& out) {
    uint64_t wide = 0;
    if (!scene_unsigned(v, std::numeric_limits<uint32_t>::max(), wide)) return false;
    out = static_cast<uint32_t>(wide);
    return true;
}

bool scene_bool(const json::Value& v, bool& out) {
    const auto* b = v.if_bool();
    if (!b) return false;
    out = *b;
    return true;
}

bool scene_double(const json::Value& v, double& out) {
    const auto* n = v.if_number();
    if (!n) return false;
    switch (n->kind) {
        case json::Number::Kind::unsigned_int: out = static_cast<double>(n->u); break;
        case json::Number::Kind::signed_int: out = static_cast<double>(n->i); break;
        case json::Number::Kind::floating: out = n->f; break;
    }
    return true;
}

bool scene_effects(const json::Value& v, Effects& out) {
    auto effects = effects::from_json(v);
    if (!effects) return false;
    out = *effects;
    return true;
}

constexpr std::array<std::string_view, 13> kSceneKeys = {
    "name", "position", "lens",   "width",  "height",        "fps",     "codec",
    "bitrate", "zoom",  "mirror", "torch", "stabilization", "effects",
};

bool scene_field(size_t index, const json::Value& v, Scene& s) {
    switch (index) {
        case 0: return scene_text(v, s.name);
        case 1: return scene_text(v, s.position);
        case 2: return scene_text(v, s.lens);
        case 3: return scene_u32(v, s.width);
        case 4: return scene_u32(v, s.height);
        case 5: return scene_u32(v, s.fps);
        case 6: return scene_text(v, s.codec);
        case 7: return scene_unsigned(v, std::numeric_limits<uint64_t>::max(), s.bitrate);
        case 8: return scene_double(v, s.zoom);
        case 9: return scene_bool(v, s.mirror);
        case 10: return scene_bool(v, s.torch);
        case 11: return scene_bool(v, s.stabilization);
        default: return scene_effects(v, s.effects);
    }
}

// One slot: null is empty; an object or an array (keys in order) is a scene
// whose missing fields take the default scene's values.
bool read_slot(const json::Value& v, std::optional<Scene>& slot) {
    if (v.is_null()) {
        slot.reset();
        return true;
    }
    Scene scene = default_scene();
    if (v.if_object()) {
        for (size_t i = 0; i < kSceneKeys.size(); ++i) {
            const auto* member = v.find(kSceneKeys[i]);
            if (member && !scene_field(i, *member, scene)) return false;
        }
    } else if (const auto* array = v.if_array()) {
        if (array->size() > kSceneKeys.size()) return false;
        for (size_t i = 0; i < array->size(); ++i) {
            if (!scene_field(i, (*array)[i], scene)) return false;
        }
    } else {
        return false;
    }
    slot = std::move(scene);
    return true;
}

// "scenes": four slots. A value that is not an array, or any one slot that
// does not read, gives the default scenes.
SceneSlots scene_slots_or_default(const json::Value& value) {
    SceneSlots slots;
    const auto* array = value.if_array();
    if (!array) return default_scenes();
    for (const auto& element : *array) {
        std::optional<Scene> slot;
        if (!read_slot(element, slot)) return default_scenes();
        slots.push_back(std::move(slot));
    }
    slots.resize(4);
    for (auto& slot : slots) {
        if (slot) slot->effects = effects::clamp(slot->effects);
    }
    return slots;
}

bool read_scene_slots(json::Parser& p, Settings& out) {
    json::Value value;
    if (!json::read_value(p, value)) return false;
    out.scenes = scene_slots_or_default(value);
    return true;
}

// "mp4" or "mkv" exactly, or the tagged form {"mkv": null}.
bool read_capture_format(json::Parser& p, Settings& out) {
    constexpr std::string_view kExpected = "`mp4` or `mkv`";
    const auto c = p.peek();
    if (!c) return p.fail("EOF while parsing a value");
    std::string name;
    if (*c == '"') {
        const size_t at = p.offset();
        if (!p.parse_string(name)) return false;
        auto format = capture_format_from_text(name);
        if (!format) return p.fail_at(at, "unknown variant \"" + text::escape_control(name) + "\", expected " + std::string(kExpected));
        out.capture_format = *format;
        return true;
    }
    if (*c != '{') return p.fail_invalid_type("a capture format");
    if (!p.enter()) return false;
    p.eat();
    bool first = true;
    bool has = false;
    const size_t at = p.offset();
    if (!p.object_next_key(first, has, name)) return false;
    if (!has) return p.fail_at(at, "invalid type: map, expected a capture format");
    auto format = capture_format_from_text(name);
    if (!format) return p.fail_at(at, "unknown variant \"" + text::escape_control(name) + "\", expected " + std::string(kExpected));
    if (!p.object_colon()) return false;
    const auto v = p.peek();
    if (!v || *v != 'n') return p.fail_invalid_type("unit variant");
    if (!p.parse_literal("null")) return false;
    if (!p.object_next_key(first, has, name)) return false;
    if (has) return p.fail("expected a capture format with one key");
    p.leave();
    if (!p.object_end()) return false;
    out.capture_format = *format;
    return true;
}

bool read_mic_gain(json::Parser& p, Settings& out) {
    const auto c = p.peek();
    if (!c) return p.fail("EOF while parsing a value");
    if (*c != '-' && (*c < '0' || *c > '9')) return p.fail_invalid_type("f32");
    json::Number n;
    if (!p.parse_number(n)) return false;
    // A number beyond the float range is kept as the largest float of its
    // sign: an infinity would be saved as null, which this reader refuses.
    const float gain = effects::number_to_float(n);
    out.mic_gain_db = std::isinf(gain) ? std::copysign(std::numeric_limits<float>::max(), gain) : gain;
    return true;
}

}  // namespace

namespace json {

using P = Presence;

template <>
struct RecordTraits<Settings> {
    static constexpr std::string_view name = "struct Settings";
    static constexpr std::string_view array_text = "struct Settings with 15 elements";
    static constexpr auto fields = std::array{
        field<&Settings::width>("width", P::defaulted),
        field<&Settings::height>("height", P::defaulted),
        field<&Settings::fps>("fps", P::defaulted),
        field<&Settings::hw_decode>("hw_decode", P::defaulted),
        field<&Settings::device>("device", P::defaulted),
        field<&Settings::auto_connect>("auto_connect", P::defaulted),
        field<&Settings::last_phone>("last_phone", P::defaulted),
        field<&Settings::close_to_tray>("close_to_tray", P::defaulted),
        field<&Settings::onboarded>("onboarded", P::defaulted),
        FieldDesc<Settings>{"effects", P::defaulted, &read_effects},
        field<&Settings::captures_dir>("captures_dir", P::defaulted),
        FieldDesc<Settings>{"capture_format", P::defaulted, &read_capture_format},
        FieldDesc<Settings>{"scenes", P::defaulted, &read_scene_slots},
        field<&Settings::mic_auto>("mic_auto", P::defaulted),
        FieldDesc<Settings>{"mic_gain_db", P::defaulted, &read_mic_gain},
    };
};

}  // namespace json

Result<Settings> parse_settings(std::string_view text) { return json::read_document<Settings>(text); }

Settings load_settings() {
    const auto path = settings_path();
    if (!path) return default_settings();
    const auto log = log::get("vantorel_receiver::engine");

    auto bytes = files::read_all(*path);
    if (!bytes) {
        if (bytes.error().kind() != ErrorKind::not_found) {
            log->warn("could not read the settings file, using the defaults: {}",
                      text::escape_control(bytes.error().message()));
        }
        return default_settings();
    }
    auto settings = parse_settings(*bytes);
    if (settings) return std::move(settings).value();

    // Keep what the user had, so a hand edit gone wrong is not lost with the
    // next save.
    auto bad = *path;
    bad += ".bad";
    const auto reason = text::escape_control(settings.error().message());
    auto temp = bad;
    temp += "." + std::to_string(::getpid()) + ".tmp";
    ::unlink(temp.c_str());  // left over from a process that stopped half-way
    if (auto kept = settings_file::replace(bad, *bytes, temp); kept) {
        log->warn("settings file {} does not read ({}); kept it as {} and using the defaults",
                  text::escape_control(path->string()), reason, text::escape_control(bad.string()));
    } else {
        log->warn("settings file {} does not read ({}); could not keep a copy ({}); using the defaults",
                  text::escape_control(path->string()), reason, text::escape_control(kept.error().message()));
    }
    return default_settings();
}

}  // namespace vantorel
