// Building, storing and applying the effect tables, and the YUY2 to RGBA
// conversion for thumbnails and snapshots.
//
// The table arithmetic is done in 32-bit floats step by step; the build is
// in ISO C++ mode, where GCC does not fuse a multiply and an add, so every
// rounding happens where the formulas put it.
#include "receiver/media/effects.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Only says that the compiler can build the AVX-512 code. Whether the running CPU can execute it
// is asked separately at run time by has_wide_kernel().
#define VANTOREL_WIDE_TABLES 1
#endif

namespace vantorel {

// Builds tables from default Effects at once, so tables() has something to hand out before the
// first store().
EffectsSlot::EffectsSlot() : tables_(std::make_shared<const EffectTables>(effects::build_tables(Effects{}))) {}

Effects EffectsSlot::effects() const {
    std::lock_guard lock(mutex_);
    return effects_;
}

// The caller gets its own share of tables that are const, so it can work through a whole frame
// without the lock while put() swaps in others. effects() and tables() lock separately, so a put()
// may fall between the two calls.
std::shared_ptr<const EffectTables> EffectsSlot::tables() const {
    std::lock_guard lock(mutex_);
    return tables_;
}

// Both members change under one lock, so they stay a matching pair. Nothing is clamped here;
// store() does that first.
void EffectsSlot::put(const Effects& effects, std::shared_ptr<const EffectTables> tables) {
    std::shared_ptr<const EffectTables> previous;
    {
        std::lock_guard lock(mutex_);
        effects_ = effects;
        previous = std::exchange(tables_, std::move(tables));
    }
    // The old tables (when this was their last holder) are freed outside the lock.
}

namespace effects {
namespace {

float clamp_unit(float x, float low) {
    // Every comparison with NaN is false, so std::clamp would pass it through and it would spread
    // to the whole table.
    if (std::isnan(x)) return 0.0f;
    return std::clamp(x, low, 1.0f);
}

uint8_t round_clamp(float x, int low, int high) {
    // std::round rounds half away from zero. Clamp in float first so a huge
    // value cannot overflow the conversion.
    const float r = std::round(x);
    return static_cast<uint8_t>(std::clamp(r, static_cast<float>(low), static_cast<float>(high)));
}

// Precomputes each (luma, chroma) byte pair: 65536 entries of two bytes for U and as many for V.
// The low index byte is luma, as it comes first in memory. Bytes 10 80 (hex) read as 0x8010, and
// the entry found there holds y[0x10] below u[0x80], ready to be stored back in the same order.
std::shared_ptr<const PairTables> make_pairs(const EffectTables& t) {
    auto pairs = std::make_shared<PairTables>();
    for (uint32_t hi = 0; hi < 256; ++hi) {
        for (uint32_t lo = 0; lo < 256; ++lo) {
            const uint32_t index = lo | (hi << 8);
            pairs->y_u[index] = static_cast<uint16_t>(t.y[lo] | (t.u[hi] << 8));
            pairs->y_v[index] = static_cast<uint16_t>(t.y[lo] | (t.v[hi] << 8));
        }
    }
    return pairs;
}

// Needs neither the pair tables nor a byte order, so it serves where apply_pairs cannot.
void apply_bytewise(const EffectTables& t, uint8_t* p, size_t groups) {
    for (size_t g = 0; g < groups; ++g, p += 4) {
        p[0] = t.y[p[0]];
        p[1] = t.u[p[1]];
        p[2] = t.y[p[2]];
        p[3] = t.v[p[3]];
    }
}

// Two lookups per group, (Y0, U) and (Y1, V) read as little-endian words
// straight from memory; two groups per 64-bit store, no branch per pixel.
void apply_pairs(const PairTables& pairs, uint8_t* p, size_t groups) {
    const uint16_t* y_u = pairs.y_u.data();
    const uint16_t* y_v = pairs.y_v.data();
    const auto word = [](const uint8_t* at) {
        uint16_t w;
        // memcpy because p need not be aligned for uint16_t; a cast pointer would be undefined
        // behaviour.
        std::memcpy(&w, at, 2);
        return w;
    };
    for (; groups >= 2; groups -= 2, p += 8) {
        // Each result is shifted back to where its word was read. Widening to 64 bits comes first,
        // since a uint16_t promotes to int, for which a shift by 32 or more is undefined.
        const uint64_t out = uint64_t{y_u[word(p)]} | (uint64_t{y_v[word(p + 2)]} << 16) |
                             (uint64_t{y_u[word(p + 4)]} << 32) | (uint64_t{y_v[word(p + 6)]} << 48);
        std::memcpy(p, &out, 8);
    }
    // An odd last group gets a four-byte store; the eight-byte one would write past the frame.
    if (groups == 1) {
        const uint32_t out = uint32_t{y_u[word(p)]} | (uint32_t{y_v[word(p + 2)]} << 16);
        std::memcpy(p, &out, 4);
    }
}

#ifdef VANTOREL_WIDE_TABLES
// 64 bytes at a time with AVX-512 VBMI: a 256-entry table lives in four
// registers, and two 128-entry byte permutes plus the index's top bit pick
// each byte's entry. That is an exact table lookup, like the other passes,
// at close to the speed of a copy. Each lane takes the table of its place
// in the Y0 U Y1 V group (groups never straddle a 64-byte block, as the
// frame starts on one); the last partial block is loaded and stored under
// a mask that covers whole groups only.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void apply_wide(const EffectTables& t, uint8_t* p, size_t groups) {
    const __m512i y0 = _mm512_loadu_si512(t.y.data()), y1 = _mm512_loadu_si512(t.y.data() + 64),
                  y2 = _mm512_loadu_si512(t.y.data() + 128), y3 = _mm512_loadu_si512(t.y.data() + 192);
    const __m512i u0 = _mm512_loadu_si512(t.u.data()), u1 = _mm512_loadu_si512(t.u.data() + 64),
                  u2 = _mm512_loadu_si512(t.u.data() + 128), u3 = _mm512_loadu_si512(t.u.data() + 192);
    const __m512i v0 = _mm512_loadu_si512(t.v.data()), v1 = _mm512_loadu_si512(t.v.data() + 64),
                  v2 = _mm512_loadu_si512(t.v.data() + 128), v3 = _mm512_loadu_si512(t.v.data() + 192);
    // One bit for each byte lane, repeating every four: 0x5 is lanes 0 and 2 (Y0, Y1), 0x2 is lane
    // 1 (U), 0x8 is lane 3 (V). The three masks cover every lane exactly once.
    constexpr __mmask64 kLuma = 0x5555555555555555;
    constexpr __mmask64 kBlue = 0x2222222222222222;
    constexpr __mmask64 kRed = 0x8888888888888888;
    for (size_t bytes = groups * 4; bytes > 0;) {
        const size_t n = std::min<size_t>(bytes, 64);
        // The full block is a case of its own because shifting a 64-bit value by 64 is undefined.
        // With three groups left n is 12 and the mask is 0xfff.
        const __mmask64 used = n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
        const __m512i in = _mm512_maskz_loadu_epi8(used, p);
        // The permutes look at the low seven bits of an index only, so the top bit chooses between
        // the lower and upper half of the table. Byte 200 has it set; its low seven bits are 72,
        // which is entry 8 of y3, and 192 + 8 = 200.
        const __mmask64 high = _mm512_movepi8_mask(in);
        const __m512i luma = _mm512_mask_blend_epi8(high, _mm512_maskz_permutex2var_epi8(kLuma, y0, in, y1),
                                                    _mm512_maskz_permutex2var_epi8(kLuma, y2, in, y3));
        const __m512i blue = _mm512_mask_blend_epi8(high, _mm512_maskz_permutex2var_epi8(kBlue, u0, in, u1),
                                                    _mm512_maskz_permutex2var_epi8(kBlue, u2, in, u3));
        const __m512i red = _mm512_mask_blend_epi8(high, _mm512_maskz_permutex2var_epi8(kRed, v0, in, v1),
                                                   _mm512_maskz_permutex2var_epi8(kRed, v2, in, v3));
        // Lanes outside a table's mask were zeroed, so OR merges the three results without mixing
        // them.
        _mm512_mask_storeu_epi8(p, used, _mm512_ternarylogic_epi64(luma, blue, red, 0xfe));  // luma | blue | red
        bytes -= n;
        p += n;
    }
}

bool has_wide_kernel() {
    // The CPU is asked once; later calls for each frame read the stored answer.
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi");
    return supported;
}
#endif

}  // namespace

std::string_view look_name(Look look) {
    switch (look) {
        case Look::warm: return "warm";
        case Look::cool: return "cool";
        case Look::black_white: return "black_white";
        case Look::vivid: return "vivid";
        case Look::studio: return "studio";
        case Look::fade: return "fade";
        case Look::none: break;
    }
    return "none";
}

// Searches kLooks through look_name, so a new look must be in both to be found. Unknown names give
// Look::none.
Look look_from_name(std::string_view name) {
    for (Look look : kLooks) {
        if (look_name(look) == name) return look;
    }
    return Look::none;
}

// The look is passed on unchanged; NaN strengths become 0.
Effects clamp(const Effects& effects) {
    Effects out = effects;
    out.brightness = clamp_unit(out.brightness, -1.0f);
    out.contrast = clamp_unit(out.contrast, -1.0f);
    out.saturation = clamp_unit(out.saturation, -1.0f);
    out.temperature = clamp_unit(out.temperature, -1.0f);
    out.blur_strength = clamp_unit(out.blur_strength, 0.0f);
    return out;
}

// Clamps the user's values, adds the look's offsets, then clamps the sums: saturation 0.8 with
// vivid makes 1.2 and ends as 1.
EffectTables build_tables(const Effects& effects) {
    float b = clamp_unit(effects.brightness, -1.0f);
    float c = clamp_unit(effects.contrast, -1.0f);
    float s = clamp_unit(effects.saturation, -1.0f);
    float t = clamp_unit(effects.temperature, -1.0f);
    float k = 1.0f;  // colour factor: 0 drops all colour

    switch (effects.look) {
        case Look::warm:
            s += 0.05f;
            t += 0.35f;
            break;
        case Look::cool:
            t -= 0.35f;
            break;
        case Look::black_white:
            c += 0.1f;
            // Set, not added to: with k at 0 every chroma entry becomes 128, and any temperature
            // left over would tint that grey.
            s = 0.0f;
            t = 0.0f;
            k = 0.0f;
            break;
        case Look::vivid:
            c += 0.15f;
            s += 0.4f;
            break;
        case Look::studio:
            b += 0.04f;
            c += 0.12f;
            s += 0.08f;
            break;
        case Look::fade:
            b += 0.06f;
            c -= 0.25f;
            s -= 0.3f;
            break;
        case Look::none:
            break;
    }
    b = std::clamp(b, -1.0f, 1.0f);
    c = std::clamp(c, -1.0f, 1.0f);
    s = std::clamp(s, -1.0f, 1.0f);
    t = std::clamp(t, -1.0f, 1.0f);

    EffectTables tables;  // the identity
    // The test of k matters: black_white with contrast -0.1 brings c back to 0, and only k then
    // tells it from the identity.
    if (b == 0.0f && c == 0.0f && s == 0.0f && t == 0.0f && k == 1.0f) return tables;

    const float lift = 40.0f * b;
    const float gain = 1.0f + c;
    const float factor = k * (1.0f + s);
    const float shift = 14.0f * t;
    for (int i = 0; i < 256; ++i) {
        // Contrast turns about 125.5, the middle of 16 and 235, so mid grey stays put. With c at
        // 0.5, input 200 gives 74.5 * 1.5 + 125.5 = 237.25, which is limited to 235.
        const float luma = (static_cast<float>(i) - 125.5f) * gain + 125.5f;
        tables.y[i] = round_clamp(luma + lift, 16, 235);
        const float n = static_cast<float>(i - 128) * factor + 128.0f;
        // Temperature moves U and V in opposite directions: t at 0.5 shifts by 7, so neutral 128
        // becomes U 121 and V 135, which is warmer.
        tables.u[i] = round_clamp(n - shift, 16, 240);
        tables.v[i] = round_clamp(n + shift, 16, 240);
    }
    tables.identity = false;
    // Must come after the loop, as the pairs are copies of the finished y, u and v entries.
    tables.pairs = make_pairs(tables);
    return tables;
}

void store(EffectsSlot& slot, const Effects& effects) {
    const Effects clamped = clamp(effects);
    // Built before put() takes the lock, so threads reading the slot don't wait for the table
    // arithmetic.
    auto tables = std::make_shared<const EffectTables>(build_tables(clamped));
    slot.put(clamped, std::move(tables));
}

// Works in place and expects the span to start on a Y0 U Y1 V group; up to three bytes after the
// last whole group stay untouched.
void apply_tables(const EffectTables& tables, std::span<uint8_t> yuy2) {
    if (tables.identity) return;
#ifdef VANTOREL_WIDE_TABLES
    if (has_wide_kernel()) {
        apply_wide(tables, yuy2.data(), yuy2.size() / 4);
        return;
    }
#endif
    detail::apply_tables_portable(tables, yuy2);
}

namespace detail {

bool wide_tables_kernel() {
#ifdef VANTOREL_WIDE_TABLES
    return has_wide_kernel();
#else
    return false;
#endif
}

void apply_tables_portable(const EffectTables& tables, std::span<uint8_t> yuy2) {
    if (tables.identity) return;
    const size_t groups = yuy2.size() / 4;
    // The pair index and the stored words assume luma in the low byte, which holds for memory
    // reads on little-endian machines only.
    if constexpr (std::endian::native == std::endian::little) {
        if (tables.pairs) {
            apply_pairs(*tables.pairs, yuy2.data(), groups);
            return;
        }
    }
    apply_bytewise(tables, yuy2.data(), groups);
}

}  // namespace detail

std::vector<uint8_t> yuy2_to_rgba(std::span<const uint8_t> yuy2, uint32_t width, uint32_t height) {
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    // Pixels the input is too short for keep these zeros and, with the alpha set below, come out
    // opaque black.
    std::vector<uint8_t> rgba(static_cast<size_t>(pixels * 4), 0);
    for (uint64_t i = 0; i < pixels; ++i) rgba[i * 4 + 3] = 255;

    const auto channel = [](float x) { return round_clamp(x, 0, 255); };
    for (uint64_t r = 0; r < height; ++r) {
        for (uint64_t x = 0; x < width; ++x) {
            // Start of the group holding this pixel, for rows without padding. With width 4, row
            // 1, x 3: index 7 rounds down to 6, so g is 12, with luma at byte 14, U at 13 and V at
            // 15.
            const uint64_t g = ((r * width + x) & ~uint64_t{1}) * 2;
            if (g + 3 >= yuy2.size()) continue;
            const int y = yuy2[(x & 1) == 0 ? g : g + 2];
            const float u = static_cast<float>(yuy2[g + 1] - 128);
            const float v = static_cast<float>(yuy2[g + 3] - 128);
            // Luma 16 becomes 0 and 235 becomes about 254.9, which rounds to 255.
            const float c = static_cast<float>(y - 16) * 1.164f;
            const float red = v * 1.596f + c;
            const float green = v * -0.813f + (u * -0.392f + c);
            const float blue = c + u * 2.017f;
            uint8_t* out = &rgba[(r * width + x) * 4];
            out[0] = channel(red);
            out[1] = channel(green);
            out[2] = channel(blue);
        }
    }
    return rgba;
}

uint32_t thumbnail_height(uint32_t width, uint32_t height) {
    // The product is 64-bit so that it cannot overflow, and width 0 counts as 1 to avoid dividing
    // by zero.
    uint64_t th = uint64_t{height} * kThumbnailWidth / std::max<uint64_t>(width, 1);
    if (th < 3) th = 2;
    th = std::min<uint64_t>(th, kThumbnailMaxHeight);
    // Rounds down to an even height after the cap, so the result never exceeds it: 181 becomes
    // 180.
    return static_cast<uint32_t>(th & ~uint64_t{1});
}

std::vector<uint8_t> downscale_yuy2(std::span<const uint8_t> frame, uint32_t width, uint32_t height) {
    return downscale_yuy2(frame, width, height, uint64_t{width} * 2);
}

// Nearest-neighbour scaling; input that doesn't fit the given sizes yields a black thumbnail of
// the normal size instead of an error.
std::vector<uint8_t> downscale_yuy2(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                    uint64_t stride) {
    constexpr uint64_t kMacropixels = kThumbnailWidth / 2;
    const uint64_t th = thumbnail_height(width, height);
    const uint64_t row_bytes = uint64_t{kThumbnailWidth} * 2;
    std::vector<uint8_t> out(static_cast<size_t>(row_bytes * th));
    for (size_t i = 0; i < out.size(); i += 2) {
        out[i] = 0x10;
        out[i + 1] = 0x80;
    }
    const uint64_t w = width;
    const uint64_t h = height;
    const uint64_t half = w / 2;
    // The last row needs no padding: width 4, height 3 and stride 16 take 16 * 2 + 8 = 40 bytes. h
    // is tested first, as h - 1 would wrap at 0.
    if (half < 1 || h < 1 || stride < w * 2 || frame.size() < stride * (h - 1) + w * 2) return out;
    for (uint64_t i = 0; i < th; ++i) {
        // i is below th, so the quotient stays below h: with h 1080 and th 180, the last row read
        // is 1074.
        const uint8_t* src_row = frame.data() + (i * h / th) * stride;
        uint8_t* dst_row = out.data() + i * row_bytes;
        for (uint64_t j = 0; j < kMacropixels; ++j) {
            // Copies whole four-byte groups, so both lumas keep their own U and V. The source
            // index stays below half, and the last column of an odd width is not sampled.
            std::memcpy(dst_row + j * 4, src_row + (j * half / kMacropixels) * 4, 4);
        }
    }
    return out;
}

}  // namespace effects
}  // namespace vantorel
