// The AVX2 kernel set (see kernels.h), chosen at run time when the processor has AVX2.
// The same IEEE operations in the same order as the portable versions: only the instructions differ.
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "models/resample/kernels_impl.h"
#include "models/resample/weight_table.h"

#if defined(__x86_64__)

#define AVX2 __attribute__((target("avx2")))

namespace {

constexpr int kRows = 4;

AVX2 inline __m256d Pixel(const uint8_t* px) {
  int32_t word;
  std::memcpy(&word, px, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}

// (r, g, b, a) -> (r, g, b, 1)
AVX2 inline __m256d WithOne(__m256d p) { return _mm256_blend_pd(p, _mm256_set1_pd(1.0), 0b1000); }

// One destination pixel from its sums (R, G, B, A).
AVX2 inline void Finish(__m256d s, uint8_t* out) {
  const __m128d high = _mm256_extractf128_pd(s, 1);
  const double a = _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
  if (a == 0) {
    std::memset(out, 0, 4);
    return;
  }
  __m256d q = _mm256_mul_pd(s, _mm256_set1_pd(1.0 / a));
  q = _mm256_blend_pd(q, s, 0b1000);  // alpha is the sum itself
  q = _mm256_add_pd(q, _mm256_set1_pd(0.5));
  // trunc(q) <= 0 exactly when q < 1 and > 255 exactly when q >= 256: clamping q to [0, 255.5] first gives
  // the same bytes and keeps the conversion in range.
  q = _mm256_min_pd(_mm256_max_pd(q, _mm256_setzero_pd()), _mm256_set1_pd(255.5));
  const __m128i i = _mm256_cvttpd_epi32(q);
  const __m128i bytes =
      _mm_shuffle_epi8(i, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const int32_t word = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &word, 4);
}

// One channel of four pixels, scaled, as in Finish: plus 0.5, clamped to [0, 255.5] (max() returns its second
// operand for a NaN first one, so 0 * inf lanes become 0), lanes of `clear` set to 0, truncated.
AVX2 inline __m128i Byte(__m256d x, __m256d clear) {
  x = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(x, _mm256_set1_pd(0.5)), _mm256_setzero_pd()),
                    _mm256_set1_pd(255.5));
  return _mm256_cvttpd_epi32(_mm256_andnot_pd(clear, x));
}

// Four pixels from their sums, one channel per vector (lane i: pixel i): the 16 bytes of the four pixels in
// the working form. Per lane the arithmetic of Finish: colour times 1 / A, alpha A, plus 0.5, clamped to
// [0, 255.5], truncated; a lane with A = 0 gives (0, 0, 0, 0).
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

// The four channel sums of four lanes (rows of a horizontal pass, pixels of a vertical one). Kept in named
// variables, not arrays: GCC keeps arrays of vectors in memory and stores them on every tap.
struct Sums {
  __m256d r, g, b, a;
};

AVX2 inline Sums Zero() {
  return {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
}

// One tap of a horizontal pass: p points at a source pixel's channels of four rows, w at the tap's weight.
template <bool kOpaque>
AVX2 inline void HorizontalTap(Sums& s, const double* p, const double* w) {
  __m256d wt = _mm256_broadcast_sd(w);
  if constexpr (!kOpaque) {
    wt = _mm256_mul_pd(_mm256_loadu_pd(p + 12), wt);  // a * w, per row
    s.a = _mm256_add_pd(s.a, wt);
  }
  s.r = _mm256_add_pd(s.r, _mm256_mul_pd(_mm256_loadu_pd(p), wt));
  s.g = _mm256_add_pd(s.g, _mm256_mul_pd(_mm256_loadu_pd(p + 4), wt));
  s.b = _mm256_add_pd(s.b, _mm256_mul_pd(_mm256_loadu_pd(p + 8), wt));
}

// Destination pixel v of the four rows from its sums.
template <bool kOpaque>
AVX2 inline void HorizontalFinish(Sums s, const WeightTable& t, int64_t v, uint8_t* const* out) {
  if constexpr (kOpaque) s.a = _mm256_set1_pd(t.opaque_alpha[v]);
  const __m128i px = Finish4(s.r, s.g, s.b, s.a);  // lane j: row j
  const int32_t p0 = _mm_cvtsi128_si32(px), p1 = _mm_extract_epi32(px, 1), p2 = _mm_extract_epi32(px, 2),
                p3 = _mm_extract_epi32(px, 3);
  std::memcpy(out[0] + 4 * v, &p0, 4);
  std::memcpy(out[1] + 4 * v, &p1, 4);
  std::memcpy(out[2] + 4 * v, &p2, 4);
  std::memcpy(out[3] + 4 * v, &p3, 4);
}

// Destination pixels v .. v + M - 1 (M of 1 to 3) of the four rows, their taps interleaved so that the
// independent chains of adds hide each other's latency.
template <bool kOpaque, int M>
AVX2 inline void Outputs(const double* buf, int64_t lo, const WeightTable& t, int64_t v,
                         uint8_t* const* out) {
  static_assert(M >= 1 && M <= 3);
  constexpr int kStride = (kOpaque ? 3 : 4) * 4;
  const int64_t T = t.taps;
  const double* weights = (kOpaque ? t.weights255.data() : t.weights.data()) + v * T;
  const double* s0 = buf + (t.start[v] - lo) * kStride;
  const double* s1 = M > 1 ? buf + (t.start[v + 1] - lo) * kStride : s0;
  const double* s2 = M > 2 ? buf + (t.start[v + 2] - lo) * kStride : s0;
  Sums a0 = Zero(), a1 = Zero(), a2 = Zero();
  for (int64_t k = 0; k < T; ++k) {
    HorizontalTap<kOpaque>(a0, s0 + k * kStride, weights + k);
    if constexpr (M > 1) HorizontalTap<kOpaque>(a1, s1 + k * kStride, weights + T + k);
    if constexpr (M > 2) HorizontalTap<kOpaque>(a2, s2 + k * kStride, weights + 2 * T + k);
  }
  HorizontalFinish<kOpaque>(a0, t, v, out);
  if constexpr (M > 1) HorizontalFinish<kOpaque>(a1, t, v + 1, out);
  if constexpr (M > 2) HorizontalFinish<kOpaque>(a2, t, v + 2, out);
}

// Source pixels u0 .. u1 - 1 of a group's common window, which kMask's destination pixels (bit m: pixel m of
// the group) read; w[m][u] is pixel m's weight for window pixel u. Each pixel's channels of the four rows
// are loaded once for all of them.
template <bool kOpaque, int kMask>
AVX2 inline void Segment(const double* s, const double* const w[3], int64_t u0, int64_t u1, Sums& a0,
                         Sums& a1, Sums& a2) {
  constexpr int kStride = (kOpaque ? 3 : 4) * 4;
  for (int64_t u = u0; u < u1; ++u) {
    const double* p = s + u * kStride;
    const __m256d r = _mm256_loadu_pd(p), g = _mm256_loadu_pd(p + 4), b = _mm256_loadu_pd(p + 8);
    __m256d alpha = _mm256_setzero_pd();
    if constexpr (!kOpaque) alpha = _mm256_loadu_pd(p + 12);
    auto add = [&](Sums& sums, const double* wp) AVX2 {
      __m256d wt = _mm256_broadcast_sd(wp);
      if constexpr (!kOpaque) {
        wt = _mm256_mul_pd(alpha, wt);  // a * w, per row
        sums.a = _mm256_add_pd(sums.a, wt);
      }
      sums.r = _mm256_add_pd(sums.r, _mm256_mul_pd(r, wt));
      sums.g = _mm256_add_pd(sums.g, _mm256_mul_pd(g, wt));
      sums.b = _mm256_add_pd(sums.b, _mm256_mul_pd(b, wt));
    };
    if constexpr ((kMask & 1) != 0) add(a0, w[0] + u);
    if constexpr ((kMask & 2) != 0) add(a1, w[1] + u);
    if constexpr ((kMask & 4) != 0) add(a2, w[2] + u);
  }
}

// Destination pixels v .. v + 2, whose windows (of t.taps source pixels each) start d1 and d2 pixels after
// v's, in order, and overlap (0 <= d1 <= d2 <= taps). The common window splits into the stretches read by
// pixel 0 alone, by 0 and 1, by all three, by 1 and 2, and by 2 alone: each pixel adds exactly its own taps,
// in order.
template <bool kOpaque>
AVX2 inline void Three(const double* buf, int64_t lo, const WeightTable& t, int64_t v, int64_t d1, int64_t d2,
                       uint8_t* const* out) {
  constexpr int kStride = (kOpaque ? 3 : 4) * 4;
  const int64_t T = t.taps;
  const double* weights = (kOpaque ? t.weights255.data() : t.weights.data()) + v * T;
  // Pointer arithmetic below only ever lands inside each pixel's own row of weights.
  const double* const w[3] = {weights, weights + T - d1, weights + 2 * T - d2};
  const double* s = buf + (t.start[v] - lo) * kStride;
  Sums a0 = Zero(), a1 = Zero(), a2 = Zero();
  Segment<kOpaque, 0b001>(s, w, 0, d1, a0, a1, a2);
  Segment<kOpaque, 0b011>(s, w, d1, d2, a0, a1, a2);
  Segment<kOpaque, 0b111>(s, w, d2, T, a0, a1, a2);
  Segment<kOpaque, 0b110>(s, w, T, d1 + T, a0, a1, a2);
  Segment<kOpaque, 0b100>(s, w, d1 + T, d2 + T, a0, a1, a2);
  HorizontalFinish<kOpaque>(a0, t, v, out);
  HorizontalFinish<kOpaque>(a1, t, v + 1, out);
  HorizontalFinish<kOpaque>(a2, t, v + 2, out);
}

template <bool kOpaque>
AVX2 void Rows(const double* buf, int64_t lo, const WeightTable& t, int64_t v0, int64_t v1,
               uint8_t* const* out) {
  int64_t v = v0;
  for (; v + 3 <= v1; v += 3) {
    const int64_t d1 = t.start[v + 1] - t.start[v], d2 = t.start[v + 2] - t.start[v];
    if (d1 >= 0 && d2 >= d1 && d2 <= t.taps)  // windows in order, overlapping
      Three<kOpaque>(buf, lo, t, v, d1, d2, out);
    else
      Outputs<kOpaque, 3>(buf, lo, t, v, out);
  }
  if (v + 2 <= v1) Outputs<kOpaque, 2>(buf, lo, t, v, out), v += 2;
  if (v < v1) Outputs<kOpaque, 1>(buf, lo, t, v, out);
}

// One tap of a vertical pass over four pixels (16 bytes of the working form) with weight *w.
template <bool kOpaque>
AVX2 inline void VerticalTap(Sums& s, const uint8_t* row, __m256d w) {
  const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  if constexpr (!kOpaque) {
    w = _mm256_mul_pd(Channel<3>(px), w);  // a * w, per pixel
    s.a = _mm256_add_pd(s.a, w);
  }
  s.r = _mm256_add_pd(s.r, _mm256_mul_pd(Channel<0>(px), w));
  s.g = _mm256_add_pd(s.g, _mm256_mul_pd(Channel<1>(px), w));
  s.b = _mm256_add_pd(s.b, _mm256_mul_pd(Channel<2>(px), w));
}

// Pixels x .. x + 4 * B - 1 (B of 1 or 2) of a vertical pass, each channel's sums in registers.
template <bool kOpaque, int B>
AVX2 inline void VerticalBlocks(const uint8_t* const* rows, const double* w, int64_t taps,
                                double opaque_alpha, int64_t x, uint8_t* out) {
  static_assert(B == 1 || B == 2);
  Sums a0 = Zero(), a1 = Zero();
  for (int64_t k = 0; k < taps; ++k) {
    const uint8_t* row = rows[k] + 4 * x;
    const __m256d wk = _mm256_broadcast_sd(w + k);
    VerticalTap<kOpaque>(a0, row, wk);
    if constexpr (B > 1) VerticalTap<kOpaque>(a1, row + 16, wk);
  }
  if constexpr (kOpaque) a0.a = a1.a = _mm256_set1_pd(opaque_alpha);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), Finish4(a0.r, a0.g, a0.b, a0.a));
  if constexpr (B > 1)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), Finish4(a1.r, a1.g, a1.b, a1.a));
}

// Pixels x0 .. n - 1 of one destination row of a vertical pass.
template <bool kOpaque>
AVX2 void Vertical(const uint8_t* const* rows, const double* w, int64_t taps, double opaque_alpha, int64_t x0,
                   int64_t n, uint8_t* out) {
  int64_t x = x0;
  for (; x + 8 <= n; x += 8) VerticalBlocks<kOpaque, 2>(rows, w, taps, opaque_alpha, x, out);
  for (; x + 4 <= n; x += 4) VerticalBlocks<kOpaque, 1>(rows, w, taps, opaque_alpha, x, out);
  for (; x < n; ++x) {
    __m256d acc = _mm256_setzero_pd();
    for (int64_t k = 0; k < taps; ++k) {
      const __m256d p = Pixel(rows[k] + 4 * x);
      if constexpr (kOpaque) {
        acc = _mm256_add_pd(acc, _mm256_mul_pd(p, _mm256_broadcast_sd(w + k)));
      } else {
        const __m256d aw = _mm256_mul_pd(_mm256_permute4x64_pd(p, 0xFF), _mm256_broadcast_sd(w + k));
        acc = _mm256_add_pd(acc, _mm256_mul_pd(WithOne(p), aw));
      }
    }
    if constexpr (kOpaque) acc = _mm256_blend_pd(acc, _mm256_set1_pd(opaque_alpha), 0b1000);
    Finish(acc, out + 4 * x);
  }
}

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

AVX2 void HorizontalRows(const double* buf, int64_t lo, bool opaque, const WeightTable& t, int64_t v0,
                         int64_t v1, uint8_t* const* out) {
  opaque ? Rows<true>(buf, lo, t, v0, v1, out) : Rows<false>(buf, lo, t, v0, v1, out);
}

// Destination rows also go in groups, as in the AVX-512 set (kernels_avx512_vertical.h): up to kGroup rows
// (kGroupClear with alpha) whose windows overlap walk the union of their windows once, four pixels at a
// time, so each source row's pixels are widened once for the group. Sixteen registers hold the sums of
// three rows (two with alpha).
constexpr int kGroup = 3;
constexpr int kGroupClear = 2;

template <int M>
struct GroupSums {
  Sums s[M];
  const double* w[M];  // w[m][r]: row m's weight for the group's source row r (inside its window)
};

// Source rows r0 .. r1 - 1 of a group, pixels x .. x + 3, each widened once and added to rows A .. B.
template <bool kOpaque, int A, int B, int M>
AVX2 inline void Span(const uint8_t* const* rows, int64_t r0, int64_t r1, int64_t x, GroupSums<M>& g) {
  for (int64_t r = r0; r < r1; ++r) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + 4 * x));
    const __m256d pr = Channel<0>(px), pg = Channel<1>(px), pb = Channel<2>(px);
    const __m256d pa = kOpaque ? _mm256_setzero_pd() : Channel<3>(px);
    [&]<int... I>(std::integer_sequence<int, I...>) AVX2 {
      (
          [&] AVX2 {
            Sums& s = g.s[A + I];
            __m256d w = _mm256_broadcast_sd(g.w[A + I] + r);
            if constexpr (!kOpaque) {
              w = _mm256_mul_pd(pa, w);  // a * w, per pixel
              s.a = _mm256_add_pd(s.a, w);
            }
            s.r = _mm256_add_pd(s.r, _mm256_mul_pd(pr, w));
            s.g = _mm256_add_pd(s.g, _mm256_mul_pd(pg, w));
            s.b = _mm256_add_pd(s.b, _mm256_mul_pd(pb, w));
          }(),
          ...);
    }
    (std::make_integer_sequence<int, B - A + 1>{});
  }
}

// Pixels 0 .. n - 1 (n a multiple of 4) of destination rows i .. i + M - 1, whose windows start in order
// and within t.taps of row i's: the source rows read by rows 0 .. m for m = 0 .. M - 1, then by rows
// m .. M - 1 for m = 1 .. M - 1. Each row adds exactly its own taps, in order.
template <bool kOpaque, int M>
AVX2 void VerticalGroup(const uint8_t* const* rows, int64_t base, const WeightTable& t, int64_t i, int64_t n,
                        uint8_t* const* out) {
  const int64_t T = t.taps;
  const double* weights = (kOpaque ? t.weights255.data() : t.weights.data()) + i * T;
  const uint8_t* const* src = rows + (t.start[i] - base);
  int64_t d[M + 1];  // window starts, from row i's; d[M] is the end of row i's window
  for (int m = 0; m < M; ++m) d[m] = t.start[i + m] - t.start[i];
  d[M] = T;
  for (int64_t x = 0; x < n; x += 4) {
    GroupSums<M> g;
    for (int m = 0; m < M; ++m) g.s[m] = Zero(), g.w[m] = weights + m * T - d[m];
    [&]<int... J>(std::integer_sequence<int, J...>) AVX2 {
      (Span<kOpaque, 0, J>(src, d[J], d[J + 1], x, g), ...);
    }
    (std::make_integer_sequence<int, M>{});
    [&]<int... J>(std::integer_sequence<int, J...>) AVX2 {
      (Span<kOpaque, J + 1, M - 1>(src, d[J] + T, d[J + 1] + T, x, g), ...);
    }
    (std::make_integer_sequence<int, M - 1>{});
    for (int m = 0; m < M; ++m) {
      Sums& s = g.s[m];
      if constexpr (kOpaque) s.a = _mm256_set1_pd(t.opaque_alpha[i + m]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[m] + 4 * x), Finish4(s.r, s.g, s.b, s.a));
    }
  }
}

template <bool kOpaque>
AVX2 void VerticalGroups(const uint8_t* const* rows, int64_t base, const WeightTable& t, int64_t i0,
                         int64_t i1, int64_t n, uint8_t* const* out) {
  constexpr int kMost = kOpaque ? kGroup : kGroupClear;
  const int64_t blocks = n / 4 * 4;
  for (int64_t i = i0; i < i1;) {
    int m = 1;
    while (m < kMost && i + m < i1 && t.start[i + m] >= t.start[i + m - 1] &&
           t.start[i + m] - t.start[i] <= t.taps)
      ++m;
    uint8_t* const* to = out + (i - i0);
    if (m == 1)
      VerticalGroup<kOpaque, 1>(rows, base, t, i, blocks, to);
    else if (m == 2)
      VerticalGroup<kOpaque, 2>(rows, base, t, i, blocks, to);
    else
      VerticalGroup<kOpaque, kMost>(rows, base, t, i, blocks, to);
    // The last pixels (fewer than four) one destination row at a time.
    for (int j = 0; j < m && blocks < n; ++j)
      Vertical<kOpaque>(rows + (t.start[i + j] - base),
                        (kOpaque ? t.weights255.data() : t.weights.data()) + (i + j) * t.taps, t.taps,
                        t.opaque_alpha[i + j], blocks, n, to[j]);
    i += m;
  }
}

AVX2 void VerticalRows(const uint8_t* const* rows, int64_t base, bool opaque, const WeightTable& t,
                       int64_t i0, int64_t i1, int64_t n, uint8_t* const* out) {
  opaque ? VerticalGroups<true>(rows, base, t, i0, i1, n, out)
         : VerticalGroups<false>(rows, base, t, i0, i1, n, out);
}

}  // namespace

const ResampleKernels kAvx2Kernels = {.name = "avx2",
                                      .row_group = kRows,
                                      .pixels_opaque = PixelsOpaque,
                                      .rows_to_doubles = RowsToDoubles,
                                      .ycbcr_to_doubles = nullptr,
                                      .gray_to_doubles = nullptr,
                                      .horizontal_rows = HorizontalRows,
                                      .vertical_group = 6,
                                      .vertical_rows = VerticalRows};

#endif
