// The JSON form of Effects: the "effects" object of settings.json and of
// every scene in it.
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "receiver/media/effects.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace vantorel::effects {
namespace {

// The position of a key here is the index read_field switches on and the element number of the
// array form, so the order cannot change alone: swapping two keys would make old arrays fill the
// wrong fields.
constexpr std::array<std::string_view, 7> kKeys = {"look",        "brightness", "contrast",     "saturation",
                                                   "temperature", "blur",       "blur_strength"};

Error wrong_type(std::string_view key, std::string_view expected) {
    return Error("invalid type for effects field `" + std::string(key) + "`, expected " + std::string(expected),
                 ErrorKind::invalid_data);
}

// A string that names no look still succeeds and gives Look::none; only a value of the wrong JSON
// shape is an error. In the tagged form the key is the name, so {"warm": null} reads the same as
// "warm".
Status read_look(const json::Value& value, Look& out) {
    if (const auto* name = value.if_string()) {
        out = look_from_name(*name);
        return {};
    }
    // The tagged form {"warm": null}.
    if (const auto* object = value.if_object(); object && object->size() == 1 && object->begin()->second.is_null()) {
        out = look_from_name(object->begin()->first);
        return {};
    }
    return wrong_type("look", "a look name");
}

Status read_number(const json::Value& value, std::string_view key, float& out) {
    const auto* number = value.if_number();
    if (!number) return wrong_type(key, "a number");
    out = number_to_float(*number);
    return {};
}

// The field with the given index in key order.
Status read_field(size_t index, const json::Value& value, Effects& out) {
    // The default case serves index 6, so a larger index would overwrite blur_strength without an
    // error; both loops in from_json stay below kKeys.size().
    switch (index) {
        case 0: return read_look(value, out.look);
        case 1: return read_number(value, kKeys[1], out.brightness);
        case 2: return read_number(value, kKeys[2], out.contrast);
        case 3: return read_number(value, kKeys[3], out.saturation);
        case 4: return read_number(value, kKeys[4], out.temperature);
        case 5:
            if (const auto* flag = value.if_bool()) {
                out.blur = *flag;
                return {};
            }
            return wrong_type("blur", "a boolean");
        default: return read_number(value, kKeys[6], out.blur_strength);
    }
}

}  // namespace

float number_to_float(const json::Number& number) {
    // Integers go straight to float and are rounded once; passing them through double first could
    // round them twice.
    switch (number.kind) {
        case json::Number::Kind::unsigned_int: return static_cast<float>(number.u);
        case json::Number::Kind::signed_int: return static_cast<float>(number.i);
        case json::Number::Kind::floating: break;
    }
    const double d = number.f;
    // Halfway between the largest float and 2^128 rounds (to even) up to
    // infinity; converting such a double directly is undefined in C++.
    constexpr double kOverflow = 0x1.ffffffp127;
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // 1e39 becomes infinity and -1e39 negative infinity, while 3.4028235e38 lies just under the
    // limit and converts to the largest float. NaN fails the comparison and stays NaN through the
    // cast.
    if (std::fabs(d) >= kOverflow) return d > 0 ? kInfinity : -kInfinity;
    return static_cast<float>(d);
}

Result<Effects> from_json(const json::Value& value) {
    Effects out;
    if (value.if_object()) {
        // Walking the known keys rather than the object's members is what ignores unknown keys.
        // With several bad fields, the error names the first in kKeys order, whatever their order
        // in the text.
        for (size_t i = 0; i < kKeys.size(); ++i) {
            if (const auto* member = value.find(kKeys[i])) {
                if (auto st = read_field(i, *member, out); !st) return std::move(st).error();
            }
        }
        return out;
    }
    if (const auto* array = value.if_array()) {
        // Checked before any element is read, because read_field would take an eighth element for
        // blur_strength. A shorter array is fine: ["cool", 0.2] sets look and brightness and
        // leaves the other five fields at their defaults.
        if (array->size() > kKeys.size()) {
            return Error("invalid length " + std::to_string(array->size()) + ", expected at most 7 effects values",
                         ErrorKind::invalid_data);
        }
        for (size_t i = 0; i < array->size(); ++i) {
            if (auto st = read_field(i, (*array)[i], out); !st) return std::move(st).error();
        }
        return out;
    }
    return Error("invalid type for effects, expected an object or an array", ErrorKind::invalid_data);
}

// Writes the object form with every field, defaults included. The keys are spelled out again here
// and must match kKeys, or from_json would skip the field as unknown and load its default.
void write_json(json::Writer& writer, const Effects& effects) {
    writer.begin_object();
    writer.key("look").string(look_name(effects.look));
    writer.key("brightness").float_number(effects.brightness);
    writer.key("contrast").float_number(effects.contrast);
    writer.key("saturation").float_number(effects.saturation);
    writer.key("temperature").float_number(effects.temperature);
    writer.key("blur").boolean(effects.blur);
    writer.key("blur_strength").float_number(effects.blur_strength);
    writer.end_object();
}

}  // namespace vantorel::effects
