#include "models/resample/kernels.h"

#include <atomic>
#include <cstring>

#include "models/resample/kernels_impl.h"
#include "models/resample/weight_table.h"

namespace {

typedef double v4d __attribute__((vector_size(32), aligned(8)));
typedef uint8_t v4b __attribute__((vector_size(4), aligned(1)));
typedef int32_t v4i __attribute__((vector_size(16)));

inline v4d Load(const double* p) {
  v4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(double* p, v4d v) { std::memcpy(p, &v, sizeof v); }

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

// M destination pixels v .. v + M - 1 of four rows; each vector holds one channel's sums of the four rows.
template <bool kOpaque, int M>
inline void Outputs(const double* buf, const WeightTable& t, int64_t v, uint8_t* const out[kRowGroup]) {
  constexpr int kStride = (kOpaque ? 3 : 4) * 4;
  const int64_t T = t.taps;
  const double* s[M];
  const double* w[M];
  v4d r[M], g[M], b[M], a[M];
  for (int m = 0; m < M; ++m) {
    s[m] = buf + (t.start[v + m] - t.lo) * kStride;
    w[m] = (kOpaque ? t.weights255.data() : t.weights.data()) + (v + m) * T;
    r[m] = g[m] = b[m] = a[m] = v4d{};
  }
  for (int64_t k = 0; k < T; ++k) {
    for (int m = 0; m < M; ++m) {
      const double* p = s[m] + k * kStride;
      if constexpr (kOpaque) {
        const double wt = w[m][k];
        r[m] += Load(p) * wt;
        g[m] += Load(p + 4) * wt;
        b[m] += Load(p + 8) * wt;
      } else {
        const v4d aw = Load(p + 12) * w[m][k];
        r[m] += Load(p) * aw;
        g[m] += Load(p + 4) * aw;
        b[m] += Load(p + 8) * aw;
        a[m] += aw;
      }
    }
  }
  for (int m = 0; m < M; ++m) {
    if constexpr (kOpaque) a[m] = v4d{} + t.opaque_alpha[v + m];
    for (int j = 0; j < kRowGroup; ++j) Finish(v4d{r[m][j], g[m][j], b[m][j], a[m][j]}, out[j] + 4 * (v + m));
  }
}

template <bool kOpaque>
void Rows(const double* buf, const WeightTable& t, uint8_t* const out[kRowGroup]) {
  int64_t v = 0;
  for (; v + 2 <= t.count; v += 2) Outputs<kOpaque, 2>(buf, t, v, out);
  for (; v < t.count; ++v) Outputs<kOpaque, 1>(buf, t, v, out);
}

}  // namespace

bool PixelsOpaquePortable(const uint8_t* px, int64_t n) {
  uint8_t min_alpha = 255;
  for (int64_t i = 0; i < n; ++i) min_alpha = px[4 * i + 3] < min_alpha ? px[4 * i + 3] : min_alpha;
  return min_alpha == 255;
}

void RowsToDoublesPortable(const uint8_t* const rows[kRowGroup], int64_t n, int channels, double* buf) {
  for (int64_t u = 0; u < n; ++u)
    for (int c = 0; c < channels; ++c)
      for (int j = 0; j < kRowGroup; ++j) buf[(u * channels + c) * kRowGroup + j] = rows[j][4 * u + c];
}

void HorizontalRowsPortable(const double* buf, bool opaque, const WeightTable& t,
                            uint8_t* const out[kRowGroup]) {
  opaque ? Rows<true>(buf, t, out) : Rows<false>(buf, t, out);
}

void VerticalRowPortable(const uint8_t* const* rows, const double* w, int64_t taps, bool opaque,
                         double opaque_alpha, int64_t n, uint8_t* out) {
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

namespace {
#if defined(__x86_64__)
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#else
constexpr bool kHasAvx2 = false;
#endif
std::atomic<bool> use_avx2{kHasAvx2};
bool Fast() { return use_avx2.load(std::memory_order_relaxed); }
}  // namespace

bool UsePortableKernels(bool portable) {
  use_avx2 = kHasAvx2 && !portable;
  return kHasAvx2;
}

#if defined(__x86_64__)
bool PixelsOpaque(const uint8_t* px, int64_t n) {
  return Fast() ? PixelsOpaqueAvx2(px, n) : PixelsOpaquePortable(px, n);
}
void RowsToDoubles(const uint8_t* const rows[kRowGroup], int64_t n, int channels, double* buf) {
  Fast() ? RowsToDoublesAvx2(rows, n, channels, buf) : RowsToDoublesPortable(rows, n, channels, buf);
}
void HorizontalRows(const double* buf, bool opaque, const WeightTable& t, uint8_t* const out[kRowGroup]) {
  Fast() ? HorizontalRowsAvx2(buf, opaque, t, out) : HorizontalRowsPortable(buf, opaque, t, out);
}
void VerticalRow(const uint8_t* const* rows, const double* w, int64_t taps, bool opaque, double opaque_alpha,
                 int64_t n, uint8_t* out) {
  Fast() ? VerticalRowAvx2(rows, w, taps, opaque, opaque_alpha, n, out)
         : VerticalRowPortable(rows, w, taps, opaque, opaque_alpha, n, out);
}
#else
bool PixelsOpaque(const uint8_t* px, int64_t n) { return PixelsOpaquePortable(px, n); }
void RowsToDoubles(const uint8_t* const rows[kRowGroup], int64_t n, int channels, double* buf) {
  RowsToDoublesPortable(rows, n, channels, buf);
}
void HorizontalRows(const double* buf, bool opaque, const WeightTable& t, uint8_t* const out[kRowGroup]) {
  HorizontalRowsPortable(buf, opaque, t, out);
}
void VerticalRow(const uint8_t* const* rows, const double* w, int64_t taps, bool opaque, double opaque_alpha,
                 int64_t n, uint8_t* out) {
  VerticalRowPortable(rows, w, taps, opaque, opaque_alpha, n, out);
}
#endif

bool RowsOpaque(const uint8_t* const rows[kRowGroup], int64_t n) {
  for (int j = 0; j < kRowGroup; ++j)
    if (!PixelsOpaque(rows[j], n)) return false;
  return true;
}
