// The portable kernel set (see kernels.h): GCC vector extensions of four doubles, any processor.
#include <cstring>

#include "models/resample/kernels_impl.h"
#include "models/resample/weight_table.h"

namespace {

constexpr int kRows = 4;

typedef double v4d __attribute__((vector_size(32), aligned(8)));
typedef uint8_t v4b __attribute__((vector_size(4), aligned(1)));
typedef int32_t v4i __attribute__((vector_size(16)));

inline v4d Load(const double* p) {
  v4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline v4d Pixel(const uint8_t* px) {
  v4b b;
  std::memcpy(&b, px, 4);
  return __builtin_convertvector(b, v4d);
}

// One destination pixel from its sums (R, G, B, A).
inline void Finish(v4d s, uint8_t* out) {
  const double a = s[3];
  if (a == 0) {
    std::memset(out, 0, 4);
    return;
  }
  v4d q = s * (1.0 / a);
  q[3] = a;
  q += 0.5;
  // trunc(q) <= 0 exactly when q < 1, and > 255 exactly when q >= 256: clamping q to [0, 255.5] first
  // gives the same bytes and keeps the conversion in range.
  const v4d lo = {0, 0, 0, 0}, hi = {255.5, 255.5, 255.5, 255.5};
  q = q < lo ? lo : q;
  q = q > hi ? hi : q;
  const v4i i = __builtin_convertvector(q, v4i);  // truncates
  out[0] = static_cast<uint8_t>(i[0]);
  out[1] = static_cast<uint8_t>(i[1]);
  out[2] = static_cast<uint8_t>(i[2]);
  out[3] = static_cast<uint8_t>(i[3]);
}

// The four channel sums of the four rows, one vector per channel.
struct Sums {
  v4d r{}, g{}, b{}, a{};
};

// Destination pixel v of the four rows from its sums.
template <bool kOpaque>
inline void HorizontalFinish(Sums s, const WeightTable& t, int64_t v, uint8_t* const* out) {
  if constexpr (kOpaque) s.a = v4d{} + t.opaque_alpha[v];
  for (int j = 0; j < kRows; ++j) Finish(v4d{s.r[j], s.g[j], s.b[j], s.a[j]}, out[j] + 4 * v);
}

// Source pixel p (its channels of the four rows) with weight wt added to one destination pixel's sums.
template <bool kOpaque>
inline void Add(Sums& s, const double* p, double wt) {
  if constexpr (kOpaque) {
    s.r += Load(p) * wt;
    s.g += Load(p + 4) * wt;
    s.b += Load(p + 8) * wt;
  } else {
    const v4d aw = Load(p + 12) * wt;
    s.r += Load(p) * aw;
    s.g += Load(p + 4) * aw;
    s.b += Load(p + 8) * aw;
    s.a += aw;
  }
}

// M destination pixels v .. v + M - 1 of the four rows, each over its own window.
template <bool kOpaque, int M>
inline void Outputs(const double* buf, int64_t lo, const WeightTable& t, int64_t v, uint8_t* const* out) {
  constexpr int kStride = (kOpaque ? 3 : 4) * kRows;
  const int64_t T = t.taps;
  const double* weights = (kOpaque ? t.weights255.data() : t.weights.data()) + v * T;
  Sums s[M];
  for (int64_t k = 0; k < T; ++k)
    for (int m = 0; m < M; ++m)
      Add<kOpaque>(s[m], buf + (t.start[v + m] - lo + k) * kStride, weights[m * T + k]);
  for (int m = 0; m < M; ++m) HorizontalFinish<kOpaque>(s[m], t, v + m, out);
}

// Source pixels u0 .. u1 - 1 of three destination pixels' common window, read by those of kMask (bit m:
// pixel m); w[m][u] is pixel m's weight for window pixel u.
template <bool kOpaque, int kMask>
inline void Segment(const double* s, const double* const w[3], int64_t u0, int64_t u1, Sums (&a)[3]) {
  constexpr int kStride = (kOpaque ? 3 : 4) * kRows;
  for (int64_t u = u0; u < u1; ++u) {
    const double* p = s + u * kStride;
    for (int m = 0; m < 3; ++m)
      if ((kMask >> m) & 1) Add<kOpaque>(a[m], p, w[m][u]);
  }
}

// Destination pixels v .. v + 2, whose windows start d1 and d2 pixels after v's, in order, and overlap
// (0 <= d1 <= d2 <= taps): the stretches read by pixel 0 alone, by 0 and 1, by all three, by 1 and 2, and
// by 2 alone. Each pixel adds exactly its own taps, in order.
template <bool kOpaque>
inline void Three(const double* buf, int64_t lo, const WeightTable& t, int64_t v, int64_t d1, int64_t d2,
                  uint8_t* const* out) {
  constexpr int kStride = (kOpaque ? 3 : 4) * kRows;
  const int64_t T = t.taps;
  const double* weights = (kOpaque ? t.weights255.data() : t.weights.data()) + v * T;
  // Indexed only inside each pixel's own row of weights.
  const double* const w[3] = {weights, weights + T - d1, weights + 2 * T - d2};
  const double* s = buf + (t.start[v] - lo) * kStride;
  Sums a[3];
  Segment<kOpaque, 0b001>(s, w, 0, d1, a);
  Segment<kOpaque, 0b011>(s, w, d1, d2, a);
  Segment<kOpaque, 0b111>(s, w, d2, T, a);
  Segment<kOpaque, 0b110>(s, w, T, d1 + T, a);
  Segment<kOpaque, 0b100>(s, w, d1 + T, d2 + T, a);
  for (int m = 0; m < 3; ++m) HorizontalFinish<kOpaque>(a[m], t, v + m, out);
}

template <bool kOpaque>
void Rows(const double* buf, int64_t lo, const WeightTable& t, int64_t v0, int64_t v1, uint8_t* const* out) {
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

bool PixelsOpaque(const uint8_t* px, int64_t n) {
  uint8_t min_alpha = 255;
  for (int64_t i = 0; i < n; ++i) min_alpha = px[4 * i + 3] < min_alpha ? px[4 * i + 3] : min_alpha;
  return min_alpha == 255;
}

void RowsToDoubles(const uint8_t* const* rows, int64_t n, int channels, double* buf) {
  for (int64_t u = 0; u < n; ++u)
    for (int c = 0; c < channels; ++c)
      for (int j = 0; j < kRows; ++j) buf[(u * channels + c) * kRows + j] = rows[j][4 * u + c];
}

void HorizontalRows(const double* buf, int64_t lo, bool opaque, const WeightTable& t, int64_t v0, int64_t v1,
                    uint8_t* const* out) {
  opaque ? Rows<true>(buf, lo, t, v0, v1, out) : Rows<false>(buf, lo, t, v0, v1, out);
}

void VerticalRow(const uint8_t* const* rows, const double* w, int64_t taps, bool opaque, double opaque_alpha,
                 int64_t n, uint8_t* out) {
  for (int64_t x = 0; x < n; ++x) {
    v4d acc = {};
    if (opaque) {
      for (int64_t k = 0; k < taps; ++k) acc += Pixel(rows[k] + 4 * x) * w[k];
      acc[3] = opaque_alpha;
    } else {
      for (int64_t k = 0; k < taps; ++k) {
        v4d p = Pixel(rows[k] + 4 * x);
        const double aw = p[3] * w[k];
        p[3] = 1.0;
        acc += p * aw;
      }
    }
    Finish(acc, out + 4 * x);
  }
}

void VerticalRows(const uint8_t* const* rows, int64_t base, bool opaque, const WeightTable& t, int64_t i0,
                  int64_t i1, int64_t n, uint8_t* const* out) {
  for (int64_t i = i0; i < i1; ++i)
    VerticalRow(rows + (t.start[i] - base), (opaque ? t.weights255.data() : t.weights.data()) + i * t.taps,
                t.taps, opaque, t.opaque_alpha[i], n, out[i - i0]);
}

}  // namespace

const ResampleKernels kPortableKernels = {.name = "portable",
                                          .row_group = kRows,
                                          .pixels_opaque = PixelsOpaque,
                                          .rows_to_doubles = RowsToDoubles,
                                          .ycbcr_to_doubles = nullptr,
                                          .gray_to_doubles = nullptr,
                                          .horizontal_rows = HorizontalRows,
                                          .vertical_group = 1,
                                          .vertical_rows = VerticalRows};
