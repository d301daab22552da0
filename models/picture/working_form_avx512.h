// The YCbCr rule of working_form.h on 16 pixels at once with AVX-512 (F and BW), for the working-form
// reader and for the resampler kernels that convert rows straight into their doubles. The callers check that
// the processor has these instructions.
#pragma once

#if defined(__x86_64__)

#include <cstdint>

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector and then warn about it once
// inlined: the warnings are about the header, so they are silenced for its lines alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#define YCBCR_AVX512 __attribute__((target("avx512f,avx512bw")))

// What 16 pixels' chroma samples add to their luma term, per channel (16.16 fixed point). Rows sharing
// their chroma samples share these.
struct YCbCrChroma16 {
  __m512i r, g, b;
};

YCBCR_AVX512 inline YCbCrChroma16 YCbCrChroma(__m128i cb8, __m128i cr8) {
  const __m512i b1 = _mm512_sub_epi32(_mm512_cvtepu8_epi32(cb8), _mm512_set1_epi32(128));
  const __m512i r1 = _mm512_sub_epi32(_mm512_cvtepu8_epi32(cr8), _mm512_set1_epi32(128));
  // Integer sums, so their order does not change them: g = yy - 22554 * b1 - 46802 * r1.
  return {_mm512_mullo_epi32(r1, _mm512_set1_epi32(91881)),
          _mm512_sub_epi32(_mm512_mullo_epi32(b1, _mm512_set1_epi32(-22554)),
                           _mm512_mullo_epi32(r1, _mm512_set1_epi32(46802))),
          _mm512_mullo_epi32(b1, _mm512_set1_epi32(116130))};
}

// The three channels of 16 pixels from their 16 luma samples, before the clamp to [0, 255].
struct YCbCrChannels16 {
  __m512i r, g, b;
};

YCBCR_AVX512 inline YCbCrChannels16 YCbCrChannels(__m128i y8, const YCbCrChroma16& c) {
  const __m512i yy = _mm512_mullo_epi32(_mm512_cvtepu8_epi32(y8), _mm512_set1_epi32(65793));
  return {_mm512_srai_epi32(_mm512_add_epi32(yy, c.r), 16), _mm512_srai_epi32(_mm512_add_epi32(yy, c.g), 16),
          _mm512_srai_epi32(_mm512_add_epi32(yy, c.b), 16)};
}

YCBCR_AVX512 inline __m512i YCbCrClamp(__m512i v) {
  return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

// 16 working-form pixels (R, G, B, 255 in memory order, one 32-bit lane each).
YCBCR_AVX512 inline __m512i YCbCrPixels(__m128i y8, const YCbCrChroma16& c) {
  const YCbCrChannels16 v = YCbCrChannels(y8, c);
  const __m512i px = _mm512_or_si512(_mm512_or_si512(YCbCrClamp(v.r), _mm512_slli_epi32(YCbCrClamp(v.g), 8)),
                                     _mm512_slli_epi32(YCbCrClamp(v.b), 16));
  return _mm512_or_si512(px, _mm512_set1_epi32(static_cast<int>(0xFF000000u)));
}

// The same 16 pixels with each 128-bit lane's four one channel after another: their four R bytes, four G,
// four B, four 255. The clamp is the packs' saturation (every channel lies well inside 16 bits before it).
YCBCR_AVX512 inline __m512i YCbCrLanePlanar(__m128i y8, const YCbCrChroma16& c) {
  const YCbCrChannels16 v = YCbCrChannels(y8, c);
  return _mm512_packus_epi16(_mm512_packs_epi32(v.r, v.g), _mm512_packs_epi32(v.b, _mm512_set1_epi32(255)));
}

#endif
