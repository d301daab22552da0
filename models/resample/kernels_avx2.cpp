// The AVX2 versions of the pass kernels (see kernels.h), chosen at run time when the processor has AVX2.
// The same IEEE operations in the same order as the portable versions: only the instructions differ.
#include <immintrin.h>

#include <cstring>

#include "models/resample/kernels_impl.h"
#include "models/resample/weight_table.h"

#if defined(__x86_64__)

#define AVX2 __attribute__((target("avx2")))

namespace {

AVX2 inline __m256d Pixel(const uint8_t* px) {
  int32_t word;
  std::memcpy(&word, px, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}

// (r, g, b, a) -> (r, g, b, 1)
AVX2 inline __m256d WithOne(__m256d p) { return _mm256_blend_pd(p, _mm256_set1_pd(1.0), 0b1000); }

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

}  // namespace

AVX2 bool ToDoublesAvx2(const uint8_t* px, int64_t n, double* rgb1, double* alpha) {
  __m128i min_alpha = _mm_set1_epi8(-1);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4 * i));
    min_alpha = _mm_min_epu8(min_alpha, four);
    const __m256d p0 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(four));
    const __m256d p1 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(four, 4)));
    const __m256d p2 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(four, 8)));
    const __m256d p3 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(four, 12)));
    _mm256_storeu_pd(rgb1 + 4 * i, WithOne(p0));
    _mm256_storeu_pd(rgb1 + 4 * i + 4, WithOne(p1));
    _mm256_storeu_pd(rgb1 + 4 * i + 8, WithOne(p2));
    _mm256_storeu_pd(rgb1 + 4 * i + 12, WithOne(p3));
    // The four alphas: bytes 3, 7, 11, 15.
    const __m128i a =
        _mm_shuffle_epi8(four, _mm_setr_epi8(3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1, -1));
    _mm256_storeu_pd(alpha + i, _mm256_cvtepi32_pd(a));
  }
  // Only the alpha bytes count: colour bytes are ignored by keeping 255 in their lanes.
  min_alpha = _mm_or_si128(min_alpha, _mm_set1_epi32(0x00FFFFFF));
  bool opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(min_alpha, _mm_set1_epi8(-1))) == 0xFFFF;
  for (; i < n; ++i) {
    const __m256d p = Pixel(px + 4 * i);
    _mm256_storeu_pd(rgb1 + 4 * i, WithOne(p));
    alpha[i] = px[4 * i + 3];
    opaque = opaque && px[4 * i + 3] == 255;
  }
  return opaque;
}

AVX2 void HorizontalRowAvx2(const double* rgb1, const double* alpha, bool opaque, const WeightTable& t,
                            uint8_t* out) {
  const int64_t T = t.taps, n = t.count;
  const double* weights = opaque ? t.weights255.data() : t.weights.data();
  const int64_t* start = t.start.data();
  int64_t v = 0;
  // Eight destination pixels at a time: eight independent chains of adds keep both adders busy.
  constexpr int kLanes = WeightTable::kGroup;
  const double* grouped = opaque ? t.grouped255.data() : t.grouped.data();
  for (; v + kLanes <= n; v += kLanes) {
    const double* w = grouped + v * T;  // [slot][lane]
    const double* s0 = rgb1 + 4 * (start[v] - t.lo);
    int64_t off[kLanes];  // each lane's first source pixel, relative to lane 0's
    for (int j = 0; j < kLanes; ++j) off[j] = 4 * (start[v + j] - start[v]);
    __m256d a[kLanes];
    for (int j = 0; j < kLanes; ++j) a[j] = _mm256_setzero_pd();
    if (opaque) {
      for (int64_t k = 0; k < T; ++k, w += kLanes, s0 += 4)
        for (int j = 0; j < kLanes; ++j)
          a[j] = _mm256_add_pd(a[j], _mm256_mul_pd(_mm256_loadu_pd(s0 + off[j]), _mm256_broadcast_sd(w + j)));
    } else {
      const double* al0 = alpha + (start[v] - t.lo);
      for (int64_t k = 0; k < T; ++k, w += kLanes, s0 += 4, ++al0)
        for (int j = 0; j < kLanes; ++j)
          a[j] = _mm256_add_pd(
              a[j], _mm256_mul_pd(_mm256_loadu_pd(s0 + off[j]), _mm256_set1_pd(al0[off[j] / 4] * w[j])));
    }
    for (int j = 0; j < kLanes; ++j) Finish(a[j], out + 4 * (v + j));
  }
  for (; v < n; ++v) {
    const double* s = rgb1 + 4 * (start[v] - t.lo);
    const double* al = alpha + (start[v] - t.lo);
    const double* w = weights + v * T;
    __m256d a = _mm256_setzero_pd();
    if (opaque) {
      for (int64_t k = 0; k < T; ++k)
        a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(s + 4 * k), _mm256_broadcast_sd(w + k)));
    } else {
      for (int64_t k = 0; k < T; ++k)
        a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(s + 4 * k), _mm256_set1_pd(al[k] * w[k])));
    }
    Finish(a, out + 4 * v);
  }
}

AVX2 void AccumulateRowAvx2(const uint8_t* px, int64_t n, double w, double* acc) {
  const __m256d wv = _mm256_set1_pd(w);
  for (int64_t x = 0; x < n; ++x) {
    const __m256d p = Pixel(px + 4 * x);
    const __m256d aw = _mm256_mul_pd(_mm256_permute4x64_pd(p, 0xFF), wv);  // a * w in every lane
    _mm256_storeu_pd(acc + 4 * x, _mm256_add_pd(_mm256_loadu_pd(acc + 4 * x), _mm256_mul_pd(WithOne(p), aw)));
  }
}

AVX2 void FinishRowAvx2(const double* acc, int64_t n, uint8_t* out) {
  for (int64_t x = 0; x < n; ++x) Finish(_mm256_loadu_pd(acc + 4 * x), out + 4 * x);
}

#endif
