#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gfx/Bitmap.h"

namespace plat {

// x / 255 rounded, exact for x <= 255 * 255.
constexpr uint32_t Div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Multiplies all four channels by a / 255.
constexpr Pixel ScalePixel(Pixel p, uint32_t a) {
    uint32_t rb = (p & 0x00FF00FFu) * a + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t ag = ((p >> 8) & 0x00FF00FFu) * a + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return rb | ag;
}

// Source-over of a premultiplied source. Each channel saturates, so a source whose colour
// exceeds its alpha (not validly premultiplied) cannot carry into its neighbour.
constexpr Pixel BlendOver(Pixel dst, Pixel src) {
    uint32_t sa = src >> 24;
    if (sa == 255) return src;
    if (src == 0) return dst;
    Pixel d = ScalePixel(dst, 255 - sa);
    // Two channels per word with a spare bit each; a carry saturates its own channel to 255.
    uint32_t rb = (d & 0x00FF00FFu) + (src & 0x00FF00FFu);
    uint32_t ag = ((d >> 8) & 0x00FF00FFu) + ((src >> 8) & 0x00FF00FFu);
    uint32_t rbCarry = rb & 0x01000100u, agCarry = ag & 0x01000100u;
    rb = (rb | (rbCarry - (rbCarry >> 8))) & 0x00FF00FFu;
    ag = (ag | (agCarry - (agCarry >> 8))) & 0x00FF00FFu;
    return rb | (ag << 8);
}

#if defined(__SSE2__)
namespace detail {

// x * a / 255 rounded, on eight 16-bit lanes, the same rounding as Div255.
inline __m128i MulDiv255(__m128i x, __m128i a) {
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Two pixels widened to 16-bit lanes, each pixel's alpha copied over its four lanes.
inline __m128i AlphaLanes(__m128i wide) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(wide, 0xFF), 0xFF);
}

}  // namespace detail
#endif

// dst[i] = src[i] scaled by constantAlpha, over dst[i]. With opaqueSource the source's alpha
// is taken as 255. Same results as BlendOver pixel by pixel.
inline void BlendRow(Pixel* dst, const Pixel* src, int n, uint8_t constantAlpha, bool opaqueSource) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i ca = _mm_set1_epi16(constantAlpha);
    const __m128i full = _mm_set1_epi16(255);
    const __m128i alphaBits = _mm_set1_epi32(opaqueSource ? int(0xFF000000u) : 0);
    for (; i + 4 <= n; i += 4) {
        __m128i s = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), alphaBits);
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i slo = _mm_unpacklo_epi8(s, zero), shi = _mm_unpackhi_epi8(s, zero);
        if (constantAlpha != 255) {
            slo = detail::MulDiv255(slo, ca);
            shi = detail::MulDiv255(shi, ca);
        }
        __m128i dlo = detail::MulDiv255(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, detail::AlphaLanes(slo)));
        __m128i dhi = detail::MulDiv255(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, detail::AlphaLanes(shi)));
        // Saturating byte add: a source whose colour exceeds its alpha cannot wrap.
        __m128i out = _mm_adds_epu8(_mm_packus_epi16(dlo, dhi), _mm_packus_epi16(slo, shi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
    }
#endif
    for (; i < n; ++i) {
        Pixel p = opaqueSource ? (src[i] | 0xFF000000u) : src[i];
        dst[i] = BlendOver(dst[i], constantAlpha == 255 ? p : ScalePixel(p, constantAlpha));
    }
}

}  // namespace plat
