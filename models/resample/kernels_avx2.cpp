// The AVX2 kernel set (see kernels.h), chosen at run time when the processor has AVX2.
// The same IEEE operations in the same order as the portable versions: only the instructions differ.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "models/resample/kernels_impl.h"
#include "models/resample/weight_table.h"

#if defined(__x86_64__)

#define AVX2 __attribute__((target("avx2")))

namespace {

constexpr int kRows = 4;

// One channel of four pixels, scaled: plus 0.5, clamped to [0, 255.5] (max() returns its second
// operand for a NaN first one, so 0 * inf lanes become 0), lanes of `clear` set to 0, truncated.
AVX2 inline __m128i Byte(__m256d x, __m256d clear) {
  x = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(x, _mm256_set1_pd(0.5)), _mm256_setzero_pd()),
                    _mm256_set1_pd(255.5));
  return _mm256_cvttpd_epi32(_mm256_andnot_pd(clear, x));
}

// Four pixels from their sums, one channel per vector (lane i: pixel i): the 16 bytes of the four pixels in
// the working form. Per lane: colour times 1 / A, alpha A, plus 0.5, clamped to [0, 255.5] (trunc(q) <= 0
// exactly when q < 1 and > 255 exactly when q >= 256, so the clamp gives the same bytes as clamping after),
// truncated; a lane with A = 0 gives (0, 0, 0, 0).
AVX2 inline __m128i Finish4(__m256d r, __m256d g, __m256d b, __m256d a) {
  const __m256d clear = _mm256_cmp_pd(a, _mm256_setzero_pd(), _CMP_EQ_OQ);
  const __m256d inv = _mm256_div_pd(_mm256_set1_pd(1.0), a);
  const __m128i rg = _mm_packus_epi32(Byte(_mm256_mul_pd(r, inv), clear), Byte(_mm256_mul_pd(g, inv), clear));
  const __m128i ba = _mm_packus_epi32(Byte(_mm256_mul_pd(b, inv), clear), Byte(a, clear));
  const __m128i planar = _mm_packus_epi16(rg, ba);  // R0..R3 G0..G3 B0..B3 A0..A3
  return _mm_shuffle_epi8(planar, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

// Channel c of four working-form pixels (16 bytes) as four doubles.
template <int C>
AVX2 inline __m256d Channel(__m128i px) {
  const __m128i spread =
      _mm_setr_epi8(C, -1, -1, -1, C + 4, -1, -1, -1, C + 8, -1, -1, -1, C + 12, -1, -1, -1);
  return _mm256_cvtepi32_pd(_mm_shuffle_epi8(px, spread));
}

// The four channel sums of four lanes (rows of a horizontal pass, pixels of a vertical one); also a source
// pixel's channels.
struct Sums {
  __m256d r, g, b, a;
};

AVX2 inline Sums Zero() {
  return {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
}

// What both passes' operations share (see kernels_walk.h): a source pixel's channels of four lanes, as
// Sums, with its weight added to sums.
struct LaneOps {
  using Sums = ::Sums;
  AVX2 static Sums Zero() { return ::Zero(); }

  template <bool kOpaque>
  AVX2 static void Add(Sums& s, const Sums& p, const double* w) {
    __m256d wt = _mm256_broadcast_sd(w);
    if constexpr (!kOpaque) {
      wt = _mm256_mul_pd(p.a, wt);  // a * w, per lane
      s.a = _mm256_add_pd(s.a, wt);
    }
    s.r = _mm256_add_pd(s.r, _mm256_mul_pd(p.r, wt));
    s.g = _mm256_add_pd(s.g, _mm256_mul_pd(p.g, wt));
    s.b = _mm256_add_pd(s.b, _mm256_mul_pd(p.b, wt));
  }
};

// The horizontal pass: each vector holds one channel of the four rows.
struct HorizontalOps : LaneOps {
  static constexpr int kRows = ::kRows;
  static constexpr int kWideOpaque = 3;

  template <bool kOpaque>
  AVX2 static Sums LoadDoubles(const double* p) {
    return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4), _mm256_loadu_pd(p + 8),
            kOpaque ? _mm256_setzero_pd() : _mm256_loadu_pd(p + 12)};
  }

  // Destination pixel v of the four rows from its sums.
  template <bool kOpaque>
  AVX2 static void Finish(Sums s, const WeightTable& t, int64_t v, uint8_t* const* out) {
    if constexpr (kOpaque) s.a = _mm256_set1_pd(t.opaque_alpha[v]);
    const __m128i px = Finish4(s.r, s.g, s.b, s.a);  // lane j: row j
    const int32_t p0 = _mm_cvtsi128_si32(px), p1 = _mm_extract_epi32(px, 1), p2 = _mm_extract_epi32(px, 2),
                  p3 = _mm_extract_epi32(px, 3);
    std::memcpy(out[0] + 4 * v, &p0, 4);
    std::memcpy(out[1] + 4 * v, &p1, 4);
    std::memcpy(out[2] + 4 * v, &p2, 4);
    std::memcpy(out[3] + 4 * v, &p3, 4);
  }
};

// The vertical pass: four pixels per vector. Destination rows go in groups, as in the AVX-512 set: up to
// kGroup rows (kGroupClear with alpha) whose windows overlap walk the union of their windows once, so each
// source row's pixels are widened once for the group. Sixteen registers hold the sums of three rows (two
// with alpha).
struct VerticalOps : LaneOps {
  static constexpr int kLanes = 4;
  static constexpr int kGroup = 3, kGroupClear = 2;

  // The 32-bit lanes of the pixels a block holds (the first n), for masked loads and stores.
  using Lanes = __m128i;
  AVX2 static Lanes LanesOf(int64_t n) {
    return _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(n)), _mm_setr_epi32(0, 1, 2, 3));
  }

  template <bool kOpaque, bool kTail>
  AVX2 static Sums Widen(const uint8_t* row, Lanes lanes) {
    const __m128i px = kTail ? _mm_maskload_epi32(reinterpret_cast<const int*>(row), lanes)
                             : _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    return {Channel<0>(px), Channel<1>(px), Channel<2>(px), kOpaque ? _mm256_setzero_pd() : Channel<3>(px)};
  }

  using RowEnd = __m256d;  // the row's alpha sum when opaque
  template <bool kOpaque>
  AVX2 static RowEnd End(const WeightTable& t, int64_t i) {
    return _mm256_set1_pd(kOpaque ? t.opaque_alpha[i] : 0);
  }

  template <bool kOpaque, bool kTail>
  AVX2 static void Store(RowEnd alpha, const Sums& s, uint8_t* out, Lanes lanes) {
    const __m128i px = Finish4(s.r, s.g, s.b, kOpaque ? alpha : s.a);
    if constexpr (kTail)
      _mm_maskstore_epi32(reinterpret_cast<int*>(out), lanes, px);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), px);
  }
};

#define KERNEL_TARGET AVX2
#include "models/resample/kernels_walk.h"
#undef KERNEL_TARGET

AVX2 bool PixelsOpaque(const uint8_t* px, int64_t n) {
  __m256i min = _mm256_set1_epi8(-1);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    min = _mm256_min_epu8(min, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 4 * i)));
  // Only the alpha bytes count: colour lanes are forced to 255.
  min = _mm256_or_si256(min, _mm256_set1_epi32(0x00FFFFFF));
  bool opaque = _mm256_movemask_epi8(_mm256_cmpeq_epi8(min, _mm256_set1_epi8(-1))) == -1;
  for (; i < n; ++i) opaque = opaque && px[4 * i + 3] == 255;
  return opaque;
}

AVX2 void RowsToDoubles(const uint8_t* const* rows, int64_t n, int channels, double* buf) {
  const __m128i planar = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  int64_t u = 0;
  for (; u + 4 <= n; u += 4) {
    __m128i x[kRows];
    for (int j = 0; j < kRows; ++j) x[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + 4 * u));
    // Transpose: pixel i of the four rows, then each channel's four bytes together.
    const __m128i t0 = _mm_unpacklo_epi32(x[0], x[1]), t1 = _mm_unpacklo_epi32(x[2], x[3]);
    const __m128i t2 = _mm_unpackhi_epi32(x[0], x[1]), t3 = _mm_unpackhi_epi32(x[2], x[3]);
    const __m128i p[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                          _mm_unpackhi_epi64(t2, t3)};
    for (int i = 0; i < 4; ++i) {
      const __m128i q = _mm_shuffle_epi8(p[i], planar);
      double* d = buf + (u + i) * channels * 4;
      _mm256_storeu_pd(d, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(q)));
      _mm256_storeu_pd(d + 4, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(q, 4))));
      _mm256_storeu_pd(d + 8, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(q, 8))));
      if (channels == 4)
        _mm256_storeu_pd(d + 12, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(q, 12))));
    }
  }
  for (; u < n; ++u)
    for (int c = 0; c < channels; ++c)
      for (int j = 0; j < kRows; ++j) buf[(u * channels + c) * kRows + j] = rows[j][4 * u + c];
}

}  // namespace

const ResampleKernels kAvx2Kernels = {.name = "avx2",
                                      .row_group = kRows,
                                      .pixels_opaque = PixelsOpaque,
                                      .rows_to_doubles = RowsToDoubles,
                                      .ycbcr_to_doubles = nullptr,
                                      .gray_to_doubles = nullptr,
                                      .horizontal_rows = HorizontalRows<HorizontalOps>,
                                      .vertical_group = 6,
                                      .vertical_rows = VerticalRows<VerticalOps>};

#endif
