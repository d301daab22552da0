// The kernels' walks over hand-made weight tables, whose windows overlap, lie far apart, repeat, or start out
// of order: whatever pixels or rows a kernel takes together, each destination sums exactly its own taps, in
// order, as the plain sum below does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "models/resample/kernels.h"
#include "models/resample/weight_table.h"

namespace {

// A table of `taps` slots per index over a source of `size` samples, windows starting at `starts`.
WeightTable Table(std::mt19937& rng, int64_t size, int64_t taps, const std::vector<int64_t>& starts) {
  WeightTable t;
  t.count = static_cast<int64_t>(starts.size());
  t.taps = taps;
  t.start = starts;
  std::uniform_real_distribution<double> weight(-0.2, 1.0);
  for (int64_t i = 0; i < t.count; ++i) {
    double sum = 0, alpha = 0;
    std::vector<double> w(static_cast<size_t>(taps));
    for (double& x : w) sum += (x = weight(rng));
    for (double& x : w) {
      x /= sum;
      t.weights.push_back(x);
      t.weights255.push_back(255.0 * x);
      alpha += 255.0 * x;
    }
    t.opaque_alpha.push_back(alpha);
  }
  t.lo = *std::min_element(starts.begin(), starts.end());
  t.hi = *std::max_element(starts.begin(), starts.end()) + taps;
  EXPECT_LE(t.hi, size);
  return t;
}

uint8_t Byte(double x) { return static_cast<uint8_t>(std::min(std::max(x + 0.5, 0.0), 255.5)); }

// Destination index i of table t over source pixels px(k) (k: slot), summed slot by slot.
template <class Px>
void PlainSum(const WeightTable& t, int64_t i, bool opaque, Px px, uint8_t* out) {
  double r = 0, g = 0, b = 0, a = 0;
  for (int64_t k = 0; k < t.taps; ++k) {
    const uint8_t* p = px(t.start[i] + k);
    double w = (opaque ? t.weights255 : t.weights)[static_cast<size_t>(i * t.taps + k)];
    if (!opaque) w = p[3] * w, a += w;
    r += p[0] * w, g += p[1] * w, b += p[2] * w;
  }
  if (opaque) a = t.opaque_alpha[static_cast<size_t>(i)];
  if (a == 0) {
    std::memset(out, 0, 4);
    return;
  }
  const double inv = 1.0 / a;
  out[0] = Byte(r * inv), out[1] = Byte(g * inv), out[2] = Byte(b * inv), out[3] = Byte(a);
}

// Windows in order and overlapping, in order but too far apart for one walk, repeated, and out of order
// (the kernels' walks over overlapping windows assume order and must not take these).
const std::vector<std::vector<int64_t>> kStarts = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},       {0, 0, 0, 2, 2, 5, 5, 5, 5, 9, 12, 12, 13},
    {0, 6, 12, 13, 14, 20, 21, 22, 23, 24, 30, 31},   {6, 2, 4, 9, 0, 3, 1, 7, 5, 30, 8, 2, 14},
    {3, 3, 2, 1, 1, 0, 12, 11, 10, 9, 8, 7, 6, 5, 4},
};
constexpr int64_t kTaps = 7, kSize = 40;

class KernelWalks : public ::testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override {
    if (!UseKernels(GetParam())) GTEST_SKIP() << "this processor lacks these kernels";
  }
  void TearDown() override { UseKernels(FastestKernels()); }
};
INSTANTIATE_TEST_SUITE_P(Kernels, KernelWalks,
                         ::testing::Values(KernelSet::kPortable, KernelSet::kAvx2, KernelSet::kAvx512,
                                           KernelSet::kAvx512Vbmi),
                         [](const auto& info) {
                           UseKernels(info.param);
                           const char* name = Kernels().name;
                           UseKernels(FastestKernels());
                           return std::string(name);
                         });

TEST_P(KernelWalks, HorizontalPixelsSumTheirOwnTaps) {
  const ResampleKernels& k = Kernels();
  const int rows = k.row_group;
  std::mt19937 rng(11);
  for (const std::vector<int64_t>& starts : kStarts) {
    const WeightTable t = Table(rng, kSize, kTaps, starts);
    for (const bool opaque : {true, false}) {
      // The group's rows in the working form (alpha 255 when opaque, some 0), then as the kernels' doubles.
      std::vector<uint8_t> src(static_cast<size_t>(rows * 4 * kSize));
      for (size_t i = 0; i < src.size(); ++i)
        src[i] = i % 4 == 3 && opaque ? 255 : static_cast<uint8_t>(rng() % 5 == 0 ? 0 : rng());
      std::vector<const uint8_t*> row_at(static_cast<size_t>(rows));
      for (int j = 0; j < rows; ++j) row_at[j] = src.data() + 4 * kSize * j + 4 * t.lo;
      std::vector<double> buf(static_cast<size_t>(rows * 4 * kSize));
      k.rows_to_doubles(row_at.data(), t.hi - t.lo, opaque ? 3 : 4, buf.data());
      std::vector<uint8_t> got(static_cast<size_t>(rows * 4 * t.count));
      std::vector<uint8_t*> out(static_cast<size_t>(rows));
      for (int j = 0; j < rows; ++j) out[j] = got.data() + 4 * t.count * j;
      k.horizontal_rows(buf.data(), t.lo, opaque, t, 0, t.count, out.data());
      for (int j = 0; j < rows; ++j)
        for (int64_t v = 0; v < t.count; ++v) {
          uint8_t want[4];
          PlainSum(
              t, v, opaque, [&](int64_t u) { return src.data() + 4 * kSize * j + 4 * u; }, want);
          EXPECT_EQ(std::memcmp(want, out[j] + 4 * v, 4), 0)
              << "starts[0] " << starts[0] << (opaque ? " opaque" : "") << " row " << j << " pixel " << v;
        }
    }
  }
}

TEST_P(KernelWalks, VerticalRowsSumTheirOwnTaps) {
  const ResampleKernels& k = Kernels();
  std::mt19937 rng(12);
  for (const int64_t width : {1, 3, 8, 13, 21}) {  // whole vector blocks and partial ones
    for (const std::vector<int64_t>& starts : kStarts) {
      const WeightTable t = Table(rng, kSize, kTaps, starts);
      for (const bool opaque : {true, false}) {
        std::vector<uint8_t> src(static_cast<size_t>(kSize * 4 * width));
        for (size_t i = 0; i < src.size(); ++i)
          src[i] = i % 4 == 3 && opaque ? 255 : static_cast<uint8_t>(rng() % 5 == 0 ? 0 : rng());
        std::vector<const uint8_t*> rows(static_cast<size_t>(kSize));
        for (int64_t r = 0; r < kSize; ++r) rows[r] = src.data() + 4 * width * r;
        std::vector<uint8_t> got(static_cast<size_t>(t.count * 4 * width));
        std::vector<uint8_t*> out(static_cast<size_t>(t.count));
        for (int64_t i = 0; i < t.count; ++i) out[i] = got.data() + 4 * width * i;
        // In calls of the set's group, as the vertical pass makes them.
        for (int64_t i0 = 0; i0 < t.count; i0 += k.vertical_group) {
          const int64_t i1 = std::min<int64_t>(t.count, i0 + k.vertical_group);
          k.vertical_rows(rows.data(), 0, opaque, t, i0, i1, width, out.data() + i0);
        }
        for (int64_t i = 0; i < t.count; ++i)
          for (int64_t x = 0; x < width; ++x) {
            uint8_t want[4];
            PlainSum(
                t, i, opaque, [&](int64_t r) { return rows[r] + 4 * x; }, want);
            EXPECT_EQ(std::memcmp(want, out[i] + 4 * x, 4), 0)
                << "starts[0] " << starts[0] << (opaque ? " opaque" : "") << " width " << width << " row "
                << i << " pixel " << x;
          }
      }
    }
  }
}

}  // namespace
