#include "models/resample/kernels.h"

#include <atomic>
#include <cstring>

#include "models/resample/weight_table.h"

#include "models/resample/kernels_impl.h"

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

}  // namespace

bool ToDoublesPortable(const uint8_t* px, int64_t n, double* rgb1, double* alpha) {
  uint8_t min_alpha = 255;
  for (int64_t i = 0; i < n; ++i) {
    v4d p = Pixel(px + 4 * i);
    alpha[i] = p[3];
    min_alpha = px[4 * i + 3] < min_alpha ? px[4 * i + 3] : min_alpha;
    p[3] = 1.0;
    Store(rgb1 + 4 * i, p);
  }
  return min_alpha == 255;
}

void HorizontalRowPortable(const double* rgb1, const double* alpha, bool opaque, const WeightTable& t,
                           uint8_t* out) {
  const int64_t T = t.taps, n = t.count;
  const double* weights = opaque ? t.weights255.data() : t.weights.data();
  int64_t v = 0;
  // Four destination pixels at a time: four independent chains of adds hide the add latency.
  for (; v + 4 <= n; v += 4) {
    const double* s0 = rgb1 + 4 * (t.start[v] - t.lo);
    const double* s1 = rgb1 + 4 * (t.start[v + 1] - t.lo);
    const double* s2 = rgb1 + 4 * (t.start[v + 2] - t.lo);
    const double* s3 = rgb1 + 4 * (t.start[v + 3] - t.lo);
    const double* w0 = weights + v * T;
    const double* w1 = w0 + T;
    const double* w2 = w1 + T;
    const double* w3 = w2 + T;
    v4d a0 = {}, a1 = {}, a2 = {}, a3 = {};
    if (opaque) {
      for (int64_t k = 0; k < T; ++k) {
        a0 += Load(s0 + 4 * k) * w0[k];
        a1 += Load(s1 + 4 * k) * w1[k];
        a2 += Load(s2 + 4 * k) * w2[k];
        a3 += Load(s3 + 4 * k) * w3[k];
      }
    } else {
      const double* al0 = alpha + (t.start[v] - t.lo);
      const double* al1 = alpha + (t.start[v + 1] - t.lo);
      const double* al2 = alpha + (t.start[v + 2] - t.lo);
      const double* al3 = alpha + (t.start[v + 3] - t.lo);
      for (int64_t k = 0; k < T; ++k) {
        a0 += Load(s0 + 4 * k) * (al0[k] * w0[k]);
        a1 += Load(s1 + 4 * k) * (al1[k] * w1[k]);
        a2 += Load(s2 + 4 * k) * (al2[k] * w2[k]);
        a3 += Load(s3 + 4 * k) * (al3[k] * w3[k]);
      }
    }
    Finish(a0, out + 4 * v);
    Finish(a1, out + 4 * v + 4);
    Finish(a2, out + 4 * v + 8);
    Finish(a3, out + 4 * v + 12);
  }
  for (; v < n; ++v) {
    const double* s = rgb1 + 4 * (t.start[v] - t.lo);
    const double* al = alpha + (t.start[v] - t.lo);
    const double* w = weights + v * T;
    v4d a = {};
    if (opaque) {
      for (int64_t k = 0; k < T; ++k) a += Load(s + 4 * k) * w[k];
    } else {
      for (int64_t k = 0; k < T; ++k) a += Load(s + 4 * k) * (al[k] * w[k]);
    }
    Finish(a, out + 4 * v);
  }
}

void AccumulateRowPortable(const uint8_t* px, int64_t n, double w, double* acc) {
  for (int64_t x = 0; x < n; ++x) {
    v4d p = Pixel(px + 4 * x);
    const double aw = p[3] * w;
    p[3] = 1.0;
    Store(acc + 4 * x, Load(acc + 4 * x) + p * aw);
  }
}

void FinishRowPortable(const double* acc, int64_t n, uint8_t* out) {
  for (int64_t x = 0; x < n; ++x) Finish(Load(acc + 4 * x), out + 4 * x);
}

namespace {
#if defined(__x86_64__)
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#else
constexpr bool kHasAvx2 = false;
#endif
std::atomic<bool> use_avx2{kHasAvx2};
}  // namespace

bool UsePortableKernels(bool portable) {
  use_avx2 = kHasAvx2 && !portable;
  return kHasAvx2;
}

bool ToDoubles(const uint8_t* px, int64_t n, double* rgb1, double* alpha) {
  return use_avx2.load(std::memory_order_relaxed) ? ToDoublesAvx2(px, n, rgb1, alpha)
                                                  : ToDoublesPortable(px, n, rgb1, alpha);
}
void HorizontalRow(const double* rgb1, const double* alpha, bool opaque, const WeightTable& t, uint8_t* out) {
  use_avx2.load(std::memory_order_relaxed) ? HorizontalRowAvx2(rgb1, alpha, opaque, t, out)
                                           : HorizontalRowPortable(rgb1, alpha, opaque, t, out);
}
void AccumulateRow(const uint8_t* px, int64_t n, double w, double* acc) {
  use_avx2.load(std::memory_order_relaxed) ? AccumulateRowAvx2(px, n, w, acc)
                                           : AccumulateRowPortable(px, n, w, acc);
}
void FinishRow(const double* acc, int64_t n, uint8_t* out) {
  use_avx2.load(std::memory_order_relaxed) ? FinishRowAvx2(acc, n, out) : FinishRowPortable(acc, n, out);
}
