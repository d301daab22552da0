// The vertical pass of the AVX-512 kernel set (see kernels_avx512.cpp), included there twice: with
// VERTICAL_TARGET the plain set's target, and with it AVX-512 VBMI as well (VERTICAL_VBMI 1), whose byte
// permute widens a channel of eight pixels in one instruction. No include guard, on purpose; it relies on
// that file's Sums, Zero, Byte and Finish8.
// The vertical pass takes up to kGroup destination rows at once (kGroupClear with alpha, which needs more
// registers), eight pixels at a time: their windows overlap, so the group walks the union of its windows
// once, widening each source row's pixels once for every row of the group that reads it.
constexpr int kGroup = 6;
constexpr int kGroupClear = 5;
// A group reads its many source rows side by side, a step at a time: each row's pixels this far ahead are
// asked for while the current ones are summed.
constexpr int64_t kRowAhead = 128;

// Eight working-form pixels (32 bytes) as doubles, one channel per vector (alpha only when not opaque).
#if VERTICAL_VBMI
// Channel C of each pixel picked into a zero-extended 64-bit lane by one byte permute, then converted.
template <int C>
VERTICAL_TARGET inline __m512d Channel64(__m512i px) {
  const __m512i pick = _mm512_set_epi64(28 + C, 24 + C, 20 + C, 16 + C, 12 + C, 8 + C, 4 + C, C);
  return _mm512_cvtepi64_pd(_mm512_maskz_permutexvar_epi8(0x0101010101010101ull, pick, px));
}
template <bool kOpaque>
VERTICAL_TARGET inline Sums Widen(__m256i eight) {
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
VERTICAL_TARGET inline Sums Widen(__m256i px) {
  const __m256i byte = _mm256_set1_epi32(255);
  Sums p;
  p.r = _mm512_cvtepi32_pd(_mm256_and_si256(px, byte));
  p.g = _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
  p.b = _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
  p.a = kOpaque ? _mm512_setzero_pd() : _mm512_cvtepi32_pd(_mm256_srli_epi32(px, 24));
  return p;
}
#endif

// A group's sums, and each row's weights indexed by the group's source rows: w[m][r] weighs source row r
// for destination row m (only ever read inside row m's window).
template <int M>
struct GroupSums {
  Sums s[M];
  const double* w[M];
};

// Source rows r0 .. r1 - 1 of a group, each widened once and added to the sums of rows A .. B: pixels x ..
// x + 7, or those of `lanes` when kTail.
template <bool kOpaque, bool kTail, int A, int B, int M>
VERTICAL_TARGET inline void Span(const uint8_t* const* rows, int64_t r0, int64_t r1, int64_t x,
                                 __mmask8 lanes, GroupSums<M>& g) {
  for (int64_t r = r0; r < r1; ++r) {
    const uint8_t* row = rows[r] + 4 * x;
    _mm_prefetch(reinterpret_cast<const char*>(row + kRowAhead), _MM_HINT_T0);
    // (A masked load costs far more than a plain one: only the last, partial block takes it.)
    const Sums p = Widen<kOpaque>(kTail ? _mm256_maskz_loadu_epi32(lanes, row)
                                        : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)));
    [&]<int... I>(std::integer_sequence<int, I...>) VERTICAL_TARGET {
      (
          [&] VERTICAL_TARGET {
            Sums& s = g.s[A + I];
            __m512d w = _mm512_set1_pd(g.w[A + I][r]);
            if constexpr (!kOpaque) {
              w = _mm512_mul_pd(p.a, w);  // a * w, per pixel
              s.a = _mm512_add_pd(s.a, w);
            }
            s.r = _mm512_add_pd(s.r, _mm512_mul_pd(p.r, w));
            s.g = _mm512_add_pd(s.g, _mm512_mul_pd(p.g, w));
            s.b = _mm512_add_pd(s.b, _mm512_mul_pd(p.b, w));
          }(),
          ...);
    }
    (std::make_integer_sequence<int, B - A + 1>{});
  }
}

// Pixels x .. x + 7 (those of `lanes` when kTail) of destination rows i .. i + M - 1 of a vertical pass,
// whose windows start d[m] source rows after row i's (in order, d[M - 1] <= t.taps; d[M] = t.taps): the
// source rows read by rows 0 .. m for m = 0 .. M - 1 (as each next window begins), then by rows m .. M - 1
// for m = 1 .. M - 1 (as each window ends). Each row adds exactly its own taps, in order.
template <bool kOpaque, bool kTail, int M>
VERTICAL_TARGET inline void VerticalBlock(const uint8_t* const* src, const int64_t (&d)[M + 1],
                                          const double* const (&w)[M], const __m512d (&alpha)[M],
                                          const __m512d (&inv)[M], int64_t T, int64_t x, __mmask8 lanes,
                                          uint8_t* const* out) {
  GroupSums<M> g;
  for (int m = 0; m < M; ++m) g.s[m] = Zero(), g.w[m] = w[m];
  [&]<int... J>(std::integer_sequence<int, J...>) VERTICAL_TARGET {
    (Span<kOpaque, kTail, 0, J>(src, d[J], d[J + 1], x, lanes, g), ...);
  }
  (std::make_integer_sequence<int, M>{});
  [&]<int... J>(std::integer_sequence<int, J...>) VERTICAL_TARGET {
    (Span<kOpaque, kTail, J + 1, M - 1>(src, d[J] + T, d[J + 1] + T, x, lanes, g), ...);
  }
  (std::make_integer_sequence<int, M - 1>{});
  for (int m = 0; m < M; ++m) {
    const Sums& s = g.s[m];
    __m256i px;
    if constexpr (kOpaque) {
      const __mmask8 keep = _mm512_cmp_pd_mask(alpha[m], _mm512_setzero_pd(), _CMP_NEQ_UQ);
      px = Byte(_mm512_mul_pd(s.r, inv[m]), keep);
      px = _mm256_or_si256(px, _mm256_slli_epi32(Byte(_mm512_mul_pd(s.g, inv[m]), keep), 8));
      px = _mm256_or_si256(px, _mm256_slli_epi32(Byte(_mm512_mul_pd(s.b, inv[m]), keep), 16));
      px = _mm256_or_si256(px, _mm256_slli_epi32(Byte(alpha[m], keep), 24));
    } else {
      px = Finish8(s.r, s.g, s.b, s.a);
    }
    if constexpr (kTail)
      _mm256_mask_storeu_epi32(out[m] + 4 * x, lanes, px);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[m] + 4 * x), px);
  }
}

// Destination rows i .. i + M - 1 of a vertical pass, whose windows start in order and within t.taps of
// row i's, eight pixels at a time.
template <bool kOpaque, int M>
VERTICAL_TARGET void VerticalGroup(const uint8_t* const* rows, int64_t base, const WeightTable& t, int64_t i,
                                   int64_t n, uint8_t* const* out) {
  const int64_t T = t.taps;
  const double* weights = (kOpaque ? t.weights255.data() : t.weights.data()) + i * T;
  const uint8_t* const* src = rows + (t.start[i] - base);
  int64_t d[M + 1];  // window starts, from row i's; d[M] is the end of row i's window
  for (int m = 0; m < M; ++m) d[m] = t.start[i + m] - t.start[i];
  d[M] = T;
  const double* w[M];
  for (int m = 0; m < M; ++m) w[m] = weights + m * T - d[m];
  // Opaque rows have a known alpha sum: its reciprocal is taken once, not for every eight pixels.
  __m512d alpha[M], inv[M];
  for (int m = 0; m < M; ++m) {
    alpha[m] = _mm512_set1_pd(kOpaque ? t.opaque_alpha[i + m] : 0);
    inv[m] = kOpaque ? _mm512_div_pd(_mm512_set1_pd(1.0), alpha[m]) : alpha[m];
  }
  int64_t x = 0;
  for (; x + 8 <= n; x += 8) VerticalBlock<kOpaque, false, M>(src, d, w, alpha, inv, T, x, 0xFF, out);
  if (x < n)
    VerticalBlock<kOpaque, true, M>(src, d, w, alpha, inv, T, x, static_cast<__mmask8>((1u << (n - x)) - 1),
                                    out);
}

// Destination rows i0 .. i1 - 1, in groups of as many rows as overlap (one when windows are out of order).
template <bool kOpaque>
VERTICAL_TARGET void Vertical(const uint8_t* const* rows, int64_t base, const WeightTable& t, int64_t i0,
                              int64_t i1, int64_t n, uint8_t* const* out) {
  constexpr int kMost = kOpaque ? kGroup : kGroupClear;
  // VerticalGroup for each group size, 1 .. kMost, at size - 1.
  static constexpr auto kGroups = []<int... M>(std::integer_sequence<int, M...>) {
    return std::array{&VerticalGroup<kOpaque, M + 1>...};
  }
  (std::make_integer_sequence<int, kMost>{});
  for (int64_t i = i0; i < i1;) {
    int m = 1;
    while (m < kMost && i + m < i1 && t.start[i + m] >= t.start[i + m - 1] &&
           t.start[i + m] - t.start[i] <= t.taps)
      ++m;
    kGroups[m - 1](rows, base, t, i, n, out + (i - i0));
    i += m;
  }
}

VERTICAL_TARGET void VerticalRows(const uint8_t* const* rows, int64_t base, bool opaque, const WeightTable& t,
                                  int64_t i0, int64_t i1, int64_t n, uint8_t* const* out) {
  opaque ? Vertical<true>(rows, base, t, i0, i1, n, out) : Vertical<false>(rows, base, t, i0, i1, n, out);
}
