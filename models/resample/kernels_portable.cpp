// The portable kernel set (see kernels.h): GCC vector extensions of four doubles, any processor.
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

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
inline void FinishPixel(v4d s, uint8_t* out) {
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

// The horizontal pass's operations (see kernels_walk.h): each vector holds one channel of the four rows.
struct HorizontalOps {
  static constexpr int kRows = ::kRows;
  static constexpr int kWideOpaque = 3;
  // The four channel sums of the four rows, one vector per channel; a source pixel's channels likewise.
  struct Sums {
    v4d r, g, b, a;
  };
  static Sums Zero() { return {v4d{}, v4d{}, v4d{}, v4d{}}; }

  template <bool kOpaque>
  static Sums LoadDoubles(const double* p) {
    return {Load(p), Load(p + 4), Load(p + 8), kOpaque ? v4d{} : Load(p + 12)};
  }

  template <bool kOpaque>
  static void Add(Sums& s, const Sums& p, const double* w) {
    if constexpr (kOpaque) {
      s.r += p.r * *w;
      s.g += p.g * *w;
      s.b += p.b * *w;
    } else {
      const v4d aw = p.a * *w;
      s.r += p.r * aw;
      s.g += p.g * aw;
      s.b += p.b * aw;
      s.a += aw;
    }
  }

  // Destination pixel v of the four rows from its sums.
  template <bool kOpaque>
  static void Finish(Sums s, const WeightTable& t, int64_t v, uint8_t* const* out) {
    if constexpr (kOpaque) s.a = v4d{} + t.opaque_alpha[v];
    for (int j = 0; j < kRows; ++j) FinishPixel(v4d{s.r[j], s.g[j], s.b[j], s.a[j]}, out[j] + 4 * v);
  }
};

// The vertical pass's operations: one destination row at a time, one pixel at a time, its four channels in
// one vector.
struct VerticalOps {
  static constexpr int kLanes = 1;
  static constexpr int kGroup = 1, kGroupClear = 1;
  using Sums = v4d;
  using Lanes = int;
  static Lanes LanesOf(int64_t) { return 0; }
  static Sums Zero() { return v4d{}; }

  template <bool, bool>
  static v4d Widen(const uint8_t* px, Lanes) {
    return Pixel(px);
  }

  template <bool kOpaque>
  static void Add(Sums& s, v4d p, const double* w) {
    if constexpr (kOpaque) {
      s += p * *w;
    } else {
      const double aw = p[3] * *w;
      p[3] = 1.0;
      s += p * aw;
    }
  }

  using RowEnd = double;  // the row's alpha sum when opaque
  template <bool kOpaque>
  static RowEnd End(const WeightTable& t, int64_t i) {
    return kOpaque ? t.opaque_alpha[i] : 0;
  }
  template <bool kOpaque, bool>
  static void Store(RowEnd alpha, Sums s, uint8_t* out, Lanes) {
    if constexpr (kOpaque) s[3] = alpha;
    FinishPixel(s, out);
  }
};

#define KERNEL_TARGET
#include "models/resample/kernels_walk.h"
#undef KERNEL_TARGET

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

}  // namespace

const ResampleKernels kPortableKernels = {.name = "portable",
                                          .row_group = kRows,
                                          .pixels_opaque = PixelsOpaque,
                                          .rows_to_doubles = RowsToDoubles,
                                          .ycbcr_to_doubles = nullptr,
                                          .gray_to_doubles = nullptr,
                                          .horizontal_rows = HorizontalRows<HorizontalOps>,
                                          .vertical_group = VerticalOps::kGroup,
                                          .vertical_rows = VerticalRows<VerticalOps>};
