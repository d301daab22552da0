// The walks shared by the kernel sets (see kernels.h): which destination pixels or rows are summed together,
// over which stretches of their windows, and in which order. Each set brings its operations on its vectors.
//
// Included by a set's file inside a namespace of its own, with KERNEL_TARGET defined as that set's target
// attribute (empty for the portable set): every function here carries it, so the set's operations inline
// into them (a function without the attribute may not inline a function with it). No include guard, on
// purpose: the AVX-512 file includes it once per target. The includer has included <array>, <cstdint>,
// <utility> and weight_table.h.
//
// The operations, static members of a class Ops (one for each pass):
//   Sums, Zero()                a destination's sums (a vector per channel, or for the portable vertical
//                               pass one vector of the channels), and sums of nothing
//   Add<kOpaque>(s, p, w)       source pixel p, as the pass's load gives it, with weight *w added to sums
//                               s: colour times a * w and alpha a * w, or colour times w when opaque
// for the horizontal pass:
//   kRows, kWideOpaque          rows the vectors hold; destination pixels taken at once in opaque rows (3 or
//                               6: with more, more chains of adds run side by side)
//   LoadDoubles<kOpaque>(p)     a source pixel's channels of the rows, at p (3 channels when opaque, else 4)
//   Finish<kOpaque>(s, t, v, out)  destination pixel v of the rows from its sums
// for the vertical pass:
//   kLanes                      pixels a vector holds
//   kGroup, kGroupClear         destination rows taken at once, opaque and with alpha
//   Lanes, LanesOf(n)           which pixels a block holds: its first n (n <= kLanes)
//   Widen<kOpaque, kTail>(row, lanes)  kLanes working-form pixels at row (those of lanes when kTail)
//   RowEnd, End<kOpaque>(t, i)  what destination row i's blocks finish with, worked out once per group
//   Store<kOpaque, kTail>(end, s, out, lanes)  a block's destination pixels from their sums, at out
//
// Every destination adds exactly its own taps, in order, whatever the walk takes together: the sums do not
// depend on the walk, only the loads (and how many chains of adds run side by side) do.

#ifndef KERNEL_TARGET
#error "define KERNEL_TARGET before including kernels_walk.h"
#endif

// The pieces of a walk, and the lambdas that stitch them together, are inlined before GCC's first
// scalarisation of aggregates: the sums arrays then live in registers across the walk's stretches, where
// otherwise every stretch stores all of them (and a walk of six destinations spent a tenth of its time so).
#define WALK_INLINE KERNEL_TARGET __attribute__((always_inline))

// f(std::integral_constant<int, I>{}) for I = 0 .. N - 1. Arrays of vectors indexed so, by constants, stay in
// registers; indexed by a loop's variable, GCC keeps them in memory and stores them on every tap.
template <int N, class F>
WALK_INLINE inline void ForEach(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) WALK_INLINE { (f(std::integral_constant<int, I>{}), ...); }
  (std::make_integer_sequence<int, N>{});
}

// How many of the windows of indices i, i + 1, ... (at most `most`, none from `end` on) start in order and
// within the first one's window: those can share the walk of WalkWindows.
KERNEL_TARGET inline int OverlappingRun(const WeightTable& t, int64_t i, int64_t end, int most) {
  int m = 1;
  while (m < most && i + m < end && t.start[i + m] >= t.start[i + m - 1] &&
         t.start[i + m] - t.start[i] <= t.taps)
    ++m;
  return m;
}

// Whether the windows of indices i .. i + N - 1 start in order and within the first one's window, as
// WalkWindows needs them: d[m] their starts from the first's, d[N] = t.taps. (Without branches: a
// horizontal walk asks it for every N pixels, whose sums take a few hundred cycles.)
template <int N>
WALK_INLINE inline bool InOrder(const WeightTable& t, int64_t i, int64_t (&d)[N + 1]) {
  const int64_t* start = t.start.data() + i;
  bool in_order = true;
  ForEach<N>([&](auto m) WALK_INLINE {
    d[m] = start[m] - start[0];
    if constexpr (m > 0) in_order &= d[m] >= d[m - 1];
  });
  d[N] = t.taps;
  return in_order & (d[N - 1] <= d[N]);
}

// Source indices u0 .. u1 - 1 of a walk, each loaded once (src.Load) and added to destinations A .. B;
// w[m][u] is destination m's weight for the walk's source index u.
template <class Ops, bool kOpaque, int A, int B, class Source, int N>
WALK_INLINE inline void Stretch(const Source& src, int64_t u0, int64_t u1, const double* const (&w)[N],
                                typename Ops::Sums (&s)[N]) {
  for (int64_t u = u0; u < u1; ++u) {
    const auto p = src.Load(u);
    [&]<int... I>(std::integer_sequence<int, I...>) WALK_INLINE {
      (Ops::template Add<kOpaque>(s[A + I], p, w[A + I] + u), ...);
    }
    (std::make_integer_sequence<int, B - A + 1>{});
  }
}

// N destinations whose windows of T source indices start d[m] after the first's, in order, the last within
// the first window (d[N - 1] <= T; d[N] = T): the source indices read by destinations 0 .. m for m = 0 ..
// N - 1 (as each next window begins), then by m .. N - 1 for m = 1 .. N - 1 (as each window ends). Each
// source index is loaded once for all the destinations that read it.
template <class Ops, bool kOpaque, int N, class Source>
WALK_INLINE inline void WalkWindows(const Source& src, const int64_t (&d)[N + 1], int64_t T,
                                    const double* const (&w)[N], typename Ops::Sums (&s)[N]) {
  [&]<int... J>(std::integer_sequence<int, J...>) WALK_INLINE {
    (Stretch<Ops, kOpaque, 0, J>(src, d[J], d[J + 1], w, s), ...);
  }
  (std::make_integer_sequence<int, N>{});
  [&]<int... J>(std::integer_sequence<int, J...>) WALK_INLINE {
    (Stretch<Ops, kOpaque, J + 1, N - 1>(src, d[J] + T, d[J + 1] + T, w, s), ...);
  }
  (std::make_integer_sequence<int, N - 1>{});
}

// ---- Horizontal pass ----

// The widened source pixels of a horizontal pass, from a window's first on.
template <class Ops, bool kOpaque>
struct WidenedPixels {
  static constexpr int kStride = (kOpaque ? 3 : 4) * Ops::kRows;
  const double* at;
  WALK_INLINE auto Load(int64_t u) const { return Ops::template LoadDoubles<kOpaque>(at + u * kStride); }
};

// Destination pixels v .. v + N - 1 of the rows, whose windows start d[m] after v's, in order (InOrder).
template <class Ops, bool kOpaque, int N>
KERNEL_TARGET inline void Windows(const double* buf, int64_t lo, const WeightTable& t, int64_t v,
                                  const int64_t (&d)[N + 1], uint8_t* const* out) {
  const int64_t T = t.taps;
  const double* weights = (kOpaque ? t.weights255.data() : t.weights.data()) + v * T;
  // Indexed only inside each pixel's own row of weights. (Set one by one: the vectors that a loop here
  // became delayed every stretch's start by moving each pointer out of them.)
  const double* w[N];
  ForEach<N>([&](auto m) WALK_INLINE { w[m] = weights + m * T - d[m]; });
  typename Ops::Sums s[N];
  ForEach<N>([&](auto m) WALK_INLINE { s[m] = Ops::Zero(); });
  const WidenedPixels<Ops, kOpaque> src{buf + (t.start[v] - lo) * WidenedPixels<Ops, kOpaque>::kStride};
  WalkWindows<Ops, kOpaque, N>(src, d, T, w, s);
  ForEach<N>([&](auto m) WALK_INLINE { Ops::template Finish<kOpaque>(s[m], t, v + m, out); });
}

// Destination pixels v .. v + M - 1 (M of 1 to 3) of the rows, each over its own window, their taps
// interleaved so that the independent chains of adds hide each other's latency.
template <class Ops, bool kOpaque, int M>
KERNEL_TARGET inline void Outputs(const double* buf, int64_t lo, const WeightTable& t, int64_t v,
                                  uint8_t* const* out) {
  static_assert(M >= 1 && M <= 3);
  constexpr int kStride = WidenedPixels<Ops, kOpaque>::kStride;
  const int64_t T = t.taps;
  const double* weights = (kOpaque ? t.weights255.data() : t.weights.data()) + v * T;
  const double* at[M];
  ForEach<M>([&](auto m) WALK_INLINE { at[m] = buf + (t.start[v + m] - lo) * kStride; });
  typename Ops::Sums s[M];
  ForEach<M>([&](auto m) WALK_INLINE { s[m] = Ops::Zero(); });
  for (int64_t k = 0; k < T; ++k)
    ForEach<M>([&](auto m) WALK_INLINE {
      Ops::template Add<kOpaque>(s[m], Ops::template LoadDoubles<kOpaque>(at[m] + k * kStride),
                                 weights + m * T + k);
    });
  ForEach<M>([&](auto m) WALK_INLINE { Ops::template Finish<kOpaque>(s[m], t, v + m, out); });
}

// Destination pixels v0 .. v1 - 1: kWideOpaque at a time while their windows overlap in order (opaque rows),
// then three at a time, over their shared windows where they overlap in order, else each over its own.
template <class Ops, bool kOpaque>
KERNEL_TARGET void HorizontalWalk(const double* buf, int64_t lo, const WeightTable& t, int64_t v0, int64_t v1,
                                  uint8_t* const* out) {
  int64_t v = v0;
  if constexpr (kOpaque && Ops::kWideOpaque > 3) {
    constexpr int kWide = Ops::kWideOpaque;
    int64_t d[kWide + 1];
    for (; v + kWide <= v1 && InOrder<kWide>(t, v, d); v += kWide)
      Windows<Ops, kOpaque, kWide>(buf, lo, t, v, d, out);
  }
  for (; v + 3 <= v1; v += 3) {
    int64_t d[4];
    if (InOrder<3>(t, v, d))
      Windows<Ops, kOpaque, 3>(buf, lo, t, v, d, out);
    else
      Outputs<Ops, kOpaque, 3>(buf, lo, t, v, out);
  }
  if (v + 2 <= v1) Outputs<Ops, kOpaque, 2>(buf, lo, t, v, out), v += 2;
  if (v < v1) Outputs<Ops, kOpaque, 1>(buf, lo, t, v, out);
}

// ResampleKernels::horizontal_rows.
template <class Ops>
KERNEL_TARGET void HorizontalRows(const double* buf, int64_t lo, bool opaque, const WeightTable& t,
                                  int64_t v0, int64_t v1, uint8_t* const* out) {
  opaque ? HorizontalWalk<Ops, true>(buf, lo, t, v0, v1, out)
         : HorizontalWalk<Ops, false>(buf, lo, t, v0, v1, out);
}

// ---- Vertical pass ----

// Pixels x .. x + kLanes - 1 (those of `lanes` when kTail) of a vertical pass's source rows, from a window's
// first on.
template <class Ops, bool kOpaque, bool kTail>
struct SourceRows {
  const uint8_t* const* rows;
  int64_t x;
  typename Ops::Lanes lanes;
  WALK_INLINE auto Load(int64_t r) const {
    return Ops::template Widen<kOpaque, kTail>(rows[r] + 4 * x, lanes);
  }
};

// Destination rows i .. i + M - 1 of a vertical pass, whose windows start in order (OverlappingRun),
// kLanes pixels at a time, the last block partial.
template <class Ops, bool kOpaque, int M>
KERNEL_TARGET void VerticalGroup(const uint8_t* const* rows, int64_t base, const WeightTable& t, int64_t i,
                                 int64_t n, uint8_t* const* out) {
  const int64_t T = t.taps;
  const double* weights = (kOpaque ? t.weights255.data() : t.weights.data()) + i * T;
  const uint8_t* const* src = rows + (t.start[i] - base);
  int64_t d[M + 1];  // window starts, from row i's; d[M] is the end of row i's window
  for (int m = 0; m < M; ++m) d[m] = t.start[i + m] - t.start[i];
  d[M] = T;
  // Indexed only inside each row's own row of weights.
  const double* w[M];
  for (int m = 0; m < M; ++m) w[m] = weights + m * T - d[m];
  typename Ops::RowEnd end[M];
  for (int m = 0; m < M; ++m) end[m] = Ops::template End<kOpaque>(t, i + m);
  auto block = [&]<bool kTail>(int64_t x, typename Ops::Lanes lanes) KERNEL_TARGET {
    typename Ops::Sums s[M];
    ForEach<M>([&](auto m) WALK_INLINE { s[m] = Ops::Zero(); });
    WalkWindows<Ops, kOpaque, M>(SourceRows<Ops, kOpaque, kTail>{src, x, lanes}, d, T, w, s);
    ForEach<M>([&](auto m)
                   WALK_INLINE { Ops::template Store<kOpaque, kTail>(end[m], s[m], out[m] + 4 * x, lanes); });
  };
  int64_t x = 0;
  for (; x + Ops::kLanes <= n; x += Ops::kLanes)
    block.template operator()<false>(x, Ops::LanesOf(Ops::kLanes));
  if (x < n) block.template operator()<true>(x, Ops::LanesOf(n - x));
}

// Destination rows i0 .. i1 - 1, in groups of as many rows as overlap in order (up to kGroup, kGroupClear
// with alpha, which needs more registers).
template <class Ops, bool kOpaque>
KERNEL_TARGET void VerticalWalk(const uint8_t* const* rows, int64_t base, const WeightTable& t, int64_t i0,
                                int64_t i1, int64_t n, uint8_t* const* out) {
  constexpr int kMost = kOpaque ? Ops::kGroup : Ops::kGroupClear;
  // VerticalGroup for each group size, 1 .. kMost, at size - 1.
  static constexpr auto kGroups = []<int... M>(std::integer_sequence<int, M...>) {
    return std::array{&VerticalGroup<Ops, kOpaque, M + 1>...};
  }
  (std::make_integer_sequence<int, kMost>{});
  for (int64_t i = i0; i < i1;) {
    const int m = OverlappingRun(t, i, i1, kMost);
    kGroups[m - 1](rows, base, t, i, n, out + (i - i0));
    i += m;
  }
}

// ResampleKernels::vertical_rows.
template <class Ops>
KERNEL_TARGET void VerticalRows(const uint8_t* const* rows, int64_t base, bool opaque, const WeightTable& t,
                                int64_t i0, int64_t i1, int64_t n, uint8_t* const* out) {
  opaque ? VerticalWalk<Ops, true>(rows, base, t, i0, i1, n, out)
         : VerticalWalk<Ops, false>(rows, base, t, i0, i1, n, out);
}

#undef WALK_INLINE
