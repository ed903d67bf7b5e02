// Colour looks and picture adjustments. An Effects record is folded into
// three 256-entry lookup tables (luma, blue and red difference) whenever it
// changes; a decoded YUY2 frame then costs one table lookup per byte, and
// nothing at all when the tables are the identity.
#pragma once

#include "core/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace vantorel {

namespace json {
class Value;
class Writer;
struct Number;
}  // namespace json

enum class Look { warm, cool, black_white, vivid, studio, fade, none };

struct Effects {
    Look look = Look::none;
    float brightness = 0.0f;   // -1 to 1
    float contrast = 0.0f;     // -1 to 1
    float saturation = 0.0f;   // -1 to 1
    float temperature = 0.0f;  // -1 to 1; positive warms
    // Carried, saved and compared; no picture path uses them yet.
    bool blur = false;
    float blur_strength = 0.6f;  // 0 to 1

    // Field by field; the numbers compare as floats (NaN equals nothing,
    // 0.0 equals -0.0).
    bool operator==(const Effects&) const = default;
};

// Pair tables of a non-identity set: one lookup turns a (Y, U) or a (Y, V)
// byte pair, read as a little-endian 16-bit word, into its two new bytes, so
// a YUY2 group costs two lookups instead of four.
struct PairTables {
    std::array<uint16_t, 65536> y_u;
    std::array<uint16_t, 65536> y_v;
};

namespace detail {
constexpr std::array<uint8_t, 256> identity_bytes() {
    std::array<uint8_t, 256> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}
}  // namespace detail

// Made by effects::build_tables; never changed afterwards. A default one is
// the identity.
struct EffectTables {
    // The tables change nothing; users skip the frame altogether.
    bool identity = true;
    std::array<uint8_t, 256> y = detail::identity_bytes();  // new luma per luma value
    std::array<uint8_t, 256> u = detail::identity_bytes();  // new blue difference per U value
    std::array<uint8_t, 256> v = detail::identity_bytes();  // new red difference per V value
    // Filled by build_tables for non-identity tables; tables put together by
    // hand may leave it empty and are then applied byte by byte.
    std::shared_ptr<const PairTables> pairs;
};

// The engine's current effects (clamped) and the tables built from them.
// Readers take a reference to the tables and apply them after the lock is
// released; a set of tables lives as long as its last holder.
class EffectsSlot {
public:
    // The default effects and the identity tables.
    EffectsSlot();

    Effects effects() const;
    std::shared_ptr<const EffectTables> tables() const;

    // Swaps both parts in; effects::store is the way to call it.
    void put(const Effects& effects, std::shared_ptr<const EffectTables> tables);

private:
    mutable std::mutex mutex_;
    Effects effects_;
    std::shared_ptr<const EffectTables> tables_;
};

namespace effects {

// Every look, in declaration order.
inline constexpr std::array<Look, 7> kLooks = {Look::warm,   Look::cool, Look::black_white, Look::vivid,
                                               Look::studio, Look::fade, Look::none};

// "warm", "cool", "black_white", "vivid", "studio", "fade", "none".
std::string_view look_name(Look look);
// The look of exactly one of those names; every other text gives none.
Look look_from_name(std::string_view name);

// The four adjustments made 0 when not a number and held to [-1, 1];
// blur_strength likewise to [0, 1]. Look and blur stay as they are.
Effects clamp(const Effects& effects);

EffectTables build_tables(const Effects& effects);

// Clamps the record, builds its tables (before the lock is taken) and puts
// both into the slot.
void store(EffectsSlot& slot, const Effects& effects);

// Replaces every whole group Y0 U Y1 V in place by y[Y0] u[U] y[Y1] v[V]; a
// trailing remainder of one to three bytes stays as it is. Identity tables
// leave the bytes untouched.
void apply_tables(const EffectTables& tables, std::span<uint8_t> yuy2);

namespace detail {
// Whether apply_tables runs the AVX-512 VBMI kernel on this processor.
bool wide_tables_kernel();
// apply_tables without that kernel, as on processors that lack it.
void apply_tables_portable(const EffectTables& tables, std::span<uint8_t> yuy2);
}  // namespace detail

// Width x height RGBA pixels; rows of the input are width x 2 bytes apart.
// Pixels whose YUY2 group lies beyond the input stay opaque black.
std::vector<uint8_t> yuy2_to_rgba(std::span<const uint8_t> yuy2, uint32_t width, uint32_t height);

// Look thumbnails are this wide; their height keeps the frame's proportions.
inline constexpr uint32_t kThumbnailWidth = 160;
inline constexpr uint32_t kThumbnailMaxHeight = 640;

// height x 160 / width, then 2 when below 3, at most 640, and even.
uint32_t thumbnail_height(uint32_t width, uint32_t height);

// A 160 x thumbnail_height(width, height) YUY2 picture of a width x height
// YUY2 frame, by copying whole 4-byte macropixels without filtering. Black
// when the frame holds fewer than width x height x 2 bytes or is narrower
// than one macropixel.
std::vector<uint8_t> downscale_yuy2(std::span<const uint8_t> frame, uint32_t width, uint32_t height);

// The same for a frame whose rows are `stride` bytes apart (at least
// width x 2); black when it holds fewer than stride x (height - 1) +
// width x 2 bytes.
std::vector<uint8_t> downscale_yuy2(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                    uint64_t stride);

// A JSON number as the nearest 32-bit float, keeping its sign; a magnitude
// too large for a float becomes infinite.
float number_to_float(const json::Number& number);

// The record from a parsed JSON value: an object (unknown keys ignored,
// missing ones at their defaults) or an array in key order (at most seven
// elements). Not clamped.
Result<Effects> from_json(const json::Value& value);

// The "effects" object of the settings file, keys in declaration order.
void write_json(json::Writer& writer, const Effects& effects);

}  // namespace effects
}  // namespace vantorel
