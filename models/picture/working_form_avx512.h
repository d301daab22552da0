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

// Two 16-bit halves (low, high) repeated through a vector's 32-bit lanes.
YCBCR_AVX512 inline __m512i Halves(int16_t low, int16_t high) {
  return _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 |
                                                static_cast<uint16_t>(low)));
}

// Each pixel's lane holds Cb - 128 and Cr - 128 as its two 16-bit halves, so one multiply-add of halves
// (exact 32-bit integer sums) forms each term, the constants split into 16-bit factors: 91881 = 3 * 30627,
// 116130 = 5 * 23226 and 46802 = 2 * 23401. Five multiply instructions where four 32-bit multiplies took
// eight.
YCBCR_AVX512 inline YCbCrChroma16 YCbCrChroma(__m128i cb8, __m128i cr8) {
  const __m256i pairs = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(cb8, cr8)),
                                                _mm_unpackhi_epi8(cb8, cr8), 1);
  const __m512i c = _mm512_sub_epi16(_mm512_cvtepu8_epi16(pairs), _mm512_set1_epi16(128));
  const __m512i scaled = _mm512_mullo_epi16(c, Halves(5, 3));   // 5 * b1, 3 * r1
  const __m512i doubled = _mm512_mullo_epi16(c, Halves(1, 2));  // b1, 2 * r1
  return {_mm512_madd_epi16(scaled, Halves(0, 30627)), _mm512_madd_epi16(doubled, Halves(-22554, -23401)),
          _mm512_madd_epi16(scaled, Halves(23226, 0))};
}

// y * 65793 for 16 luma samples: 65793 is 0x10101, so that is the byte itself in each of its lane's three
// low bytes, one byte shuffle of the samples repeated into every 128-bit lane.
YCBCR_AVX512 inline __m512i YCbCrLumaTerm(__m128i y8) {
  alignas(64) static constexpr uint8_t kSpread[64] = {
#define YCBCR_LUMA(k) k, k, k, 0x80
      YCBCR_LUMA(0),  YCBCR_LUMA(1),  YCBCR_LUMA(2),  YCBCR_LUMA(3), YCBCR_LUMA(4),  YCBCR_LUMA(5),
      YCBCR_LUMA(6),  YCBCR_LUMA(7),  YCBCR_LUMA(8),  YCBCR_LUMA(9), YCBCR_LUMA(10), YCBCR_LUMA(11),
      YCBCR_LUMA(12), YCBCR_LUMA(13), YCBCR_LUMA(14), YCBCR_LUMA(15)
#undef YCBCR_LUMA
  };
  return _mm512_shuffle_epi8(_mm512_broadcast_i32x4(y8), _mm512_load_si512(kSpread));
}

// The three channels of 16 pixels from their 16 luma samples, before the clamp to [0, 255].
struct YCbCrChannels16 {
  __m512i r, g, b;
};

YCBCR_AVX512 inline YCbCrChannels16 YCbCrChannels(__m128i y8, const YCbCrChroma16& c) {
  const __m512i yy = YCbCrLumaTerm(y8);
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
