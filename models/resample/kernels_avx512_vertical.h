// The vertical pass's operations of the AVX-512 kernel set (see kernels_walk.h), included by
// kernels_avx512.cpp twice: with KERNEL_TARGET the plain set's target, and with it AVX-512 VBMI as well
// (VERTICAL_VBMI 1), whose byte permute widens a channel of eight pixels in one instruction. No include
// guard, on purpose; it relies on that file's Sums, LaneOps, Byte and Finish8.

// Eight working-form pixels (32 bytes) as doubles, one channel per vector (alpha only when not opaque).
#if VERTICAL_VBMI
// Channel C of each pixel picked into a zero-extended 64-bit lane by one byte permute, then converted.
template <int C>
KERNEL_TARGET inline __m512d Channel64(__m512i px) {
  const __m512i pick = _mm512_set_epi64(28 + C, 24 + C, 20 + C, 16 + C, 12 + C, 8 + C, 4 + C, C);
  return _mm512_cvtepi64_pd(_mm512_maskz_permutexvar_epi8(0x0101010101010101ull, pick, px));
}
template <bool kOpaque>
KERNEL_TARGET inline Sums WidenPixels(__m256i eight) {
  const __m512i px = _mm512_zextsi256_si512(eight);
  Sums p;
  p.r = Channel64<0>(px);
  p.g = Channel64<1>(px);
  p.b = Channel64<2>(px);
  p.a = kOpaque ? _mm512_setzero_pd() : Channel64<3>(px);
  return p;
}
#else
template <bool kOpaque>
KERNEL_TARGET inline Sums WidenPixels(__m256i px) {
  const __m256i byte = _mm256_set1_epi32(255);
  Sums p;
  p.r = _mm512_cvtepi32_pd(_mm256_and_si256(px, byte));
  p.g = _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
  p.b = _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
  p.a = kOpaque ? _mm512_setzero_pd() : _mm512_cvtepi32_pd(_mm256_srli_epi32(px, 24));
  return p;
}
#endif

// Eight pixels per vector. The pass takes up to kGroup destination rows at once (kGroupClear with alpha,
// which needs more registers).
struct VerticalOps : LaneOps {
  static constexpr int kLanes = 8;
  static constexpr int kGroup = 6, kGroupClear = 5;
  // A group reads its many source rows side by side, a step at a time: each row's pixels this far ahead are
  // asked for while the current ones are summed.
  static constexpr int64_t kRowAhead = 128;

  using Lanes = __mmask8;
  KERNEL_TARGET static Lanes LanesOf(int64_t n) { return static_cast<__mmask8>((1u << n) - 1); }

  template <bool kOpaque, bool kTail>
  KERNEL_TARGET static Sums Widen(const uint8_t* row, Lanes lanes) {
    _mm_prefetch(reinterpret_cast<const char*>(row + kRowAhead), _MM_HINT_T0);
    // (A masked load costs far more than a plain one: only the last, partial block takes it.)
    return WidenPixels<kOpaque>(kTail ? _mm256_maskz_loadu_epi32(lanes, row)
                                      : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)));
  }

  // Opaque rows have a known alpha sum: its reciprocal is taken once, not for every eight pixels.
  struct RowEnd {
    __m512d alpha, inv;
  };
  template <bool kOpaque>
  KERNEL_TARGET static RowEnd End(const WeightTable& t, int64_t i) {
    const __m512d alpha = _mm512_set1_pd(kOpaque ? t.opaque_alpha[i] : 0);
    return {alpha, kOpaque ? _mm512_div_pd(_mm512_set1_pd(1.0), alpha) : alpha};
  }

  template <bool kOpaque, bool kTail>
  KERNEL_TARGET static void Store(const RowEnd& end, const Sums& s, uint8_t* out, Lanes lanes) {
    __m256i px;
    if constexpr (kOpaque) {
      const __mmask8 keep = _mm512_cmp_pd_mask(end.alpha, _mm512_setzero_pd(), _CMP_NEQ_UQ);
      px = Byte(_mm512_mul_pd(s.r, end.inv), keep);
      px = _mm256_or_si256(px, _mm256_slli_epi32(Byte(_mm512_mul_pd(s.g, end.inv), keep), 8));
      px = _mm256_or_si256(px, _mm256_slli_epi32(Byte(_mm512_mul_pd(s.b, end.inv), keep), 16));
      px = _mm256_or_si256(px, _mm256_slli_epi32(Byte(end.alpha, keep), 24));
    } else {
      px = Finish8(s.r, s.g, s.b, s.a);
    }
    if constexpr (kTail)
      _mm256_mask_storeu_epi32(out, lanes, px);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), px);
  }
};
