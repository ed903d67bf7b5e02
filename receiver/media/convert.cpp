/*
 * Interleaves planar I420 pictures into packed YUY2, walking the rows in pairs because two luma
 * rows share one chroma row. Each row is packed first, with SSE2 where the build has it, and then
 * the effect tables run over the finished bytes in place. Nothing is kept between calls; the
 * caller provides room for all rows at the given stride.
 */
#include "receiver/media/convert.hpp"

#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorel::video {
namespace {

// One YUY2 row: Y0 U Y1 V for every two luma samples.
void pack_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, uint32_t groups) {
    uint32_t g = 0;
#if defined(__SSE2__)
    // Runs only while 16 whole groups remain, so no load or store passes the row's end: 40 groups
    // take two steps here and leave 8 to the plain loop.
    for (; g + 16 <= groups; g += 16) {
        const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + g));
        const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + g));
        const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + g * 2));
        const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + g * 2 + 16));
        // Gives U0 V0 U1 V1 and so on; interleaving luma with that yields Y0 U0 Y1 V0.
        const __m128i uv0 = _mm_unpacklo_epi8(us, vs);
        const __m128i uv1 = _mm_unpackhi_epi8(us, vs);
        auto* o = reinterpret_cast<__m128i*>(out + g * 4);
        _mm_storeu_si128(o, _mm_unpacklo_epi8(y0, uv0));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(y0, uv0));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(y1, uv1));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(y1, uv1));
    }
#endif
    for (; g < groups; ++g) {
        out[g * 4] = y[g * 2];
        out[g * 4 + 1] = u[g];
        out[g * 4 + 2] = y[g * 2 + 1];
        out[g * 4 + 3] = v[g];
    }
}

}  // namespace

void i420_to_yuy2(const I420Picture& in, uint8_t* out, size_t out_stride, const EffectTables* tables) {
    const uint32_t groups = in.width / 2;
    // Width 1920 gives 960 groups and 3840 bytes; padding up to the stride stays untouched.
    const size_t row_bytes = size_t{groups} * 4;
    const bool look = tables != nullptr && !tables->identity;
    for (uint32_t r = 0; r < in.height; r += 2) {
        const uint8_t* u = in.u + size_t{r / 2} * in.u_stride;
        const uint8_t* v = in.v + size_t{r / 2} * in.v_stride;
        uint8_t* first = out + size_t{r} * out_stride;
        pack_row(in.y + size_t{r} * in.y_stride, u, v, first, groups);
        if (look) effects::apply_tables(*tables, {first, row_bytes});
        if (r + 1 < in.height) {
            uint8_t* second = first + out_stride;
            pack_row(in.y + size_t{r + 1} * in.y_stride, u, v, second, groups);
            if (look) effects::apply_tables(*tables, {second, row_bytes});
        }
    }
}

}  // namespace vantorel::video
