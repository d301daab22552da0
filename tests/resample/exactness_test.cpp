// The fast resampler against the plain reference, byte for byte, over random sizes, ratios, alpha
// patterns and storage kinds, alone and spread over a pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "models/picture/working_form.h"
#include "models/resample/kernels.h"
#include "models/resample/resample.h"
#include "platform/core/compute_pool.h"
#include "tests/resample/each_kernel_set.h"
#include "tests/resample/reference_resample.h"
#include "tests/resample/test_pictures.h"

namespace {

enum class Op { kResize, kFitInside, kFill, kCopy };

WorkingPicture Fast(Op op, const Picture& p, int64_t w, int64_t h, ComputePool* pool) {
  switch (op) {
    case Op::kResize:
      return Resize(p, w, h, pool);
    case Op::kFitInside:
      return FitInside(p, w, h, pool);
    case Op::kFill:
      return Fill(p, w, h, pool);
    case Op::kCopy:
      return Copy(p, pool);
  }
  return {};
}

RefPicture Slow(Op op, const Picture& p, int64_t w, int64_t h) {
  switch (op) {
    case Op::kResize:
      return RefResize(p, w, h);
    case Op::kFitInside:
      return RefFitInside(p, w, h);
    case Op::kFill:
      return RefFill(p, w, h);
    case Op::kCopy:
      return RefCopy(p);
  }
  return {};
}

// Empty string when equal, else where they first differ.
std::string Difference(const WorkingPicture& fast, const RefPicture& slow) {
  if (fast.width != slow.width || fast.height != slow.height)
    return "size " + std::to_string(fast.width) + "x" + std::to_string(fast.height) + " vs " +
           std::to_string(slow.width) + "x" + std::to_string(slow.height);
  if (fast.empty() != slow.pixels.empty()) return "emptiness";
  for (int64_t i = 0; i < static_cast<int64_t>(slow.pixels.size()); ++i) {
    Rgba8 f;
    std::memcpy(&f, fast.pixels.data() + 4 * i, 4);
    const Rgba8 s = slow.pixels[i];
    if (!(f == s))
      return "pixel (" + std::to_string(i % slow.width) + ", " + std::to_string(i / slow.width) +
             "): " + std::to_string(f.r) + " " + std::to_string(f.g) + " " + std::to_string(f.b) + " " +
             std::to_string(f.a) + " vs " + std::to_string(s.r) + " " + std::to_string(s.g) + " " +
             std::to_string(s.b) + " " + std::to_string(s.a);
  }
  return "";
}

// A destination side: mostly smaller or larger by a random ratio, sometimes the same, sometimes 0.
int64_t RandomSide(std::mt19937& rng, int src) {
  switch (rng() % 8) {
    case 0:
      return 0;
    case 1:
      return src;
    case 2:
      return 1 + rng() % 3;
    case 3:
      return src + 1 + rng() % 40;  // enlarging
    default:
      return 1 + rng() % src;  // reducing, up to very large ratios
  }
}

class Exactness : public EachKernelSet {};
INSTANTIATE_TEST_SUITE_P(Kernels, Exactness, kEveryKernelSet, KernelSetName);

// The kernels' own YCbCr conversion (straight into the horizontal pass's doubles) against the rule, for
// every luma, Cb and Cr value: a group's rows each take one Cr value, their columns every (Y, Cb) pair.
TEST_P(Exactness, YCbCrWideningFollowsTheRuleForEverySample) {
  const ResampleKernels& k = Kernels();
  if (k.ycbcr_to_doubles == nullptr) GTEST_SKIP() << "these kernels read YCbCr through the working form";
  constexpr int64_t kColumns = 256 * 256;
  std::vector<uint8_t> luma(kColumns), cb(kColumns);
  for (int64_t x = 0; x < kColumns; ++x)
    luma[x] = static_cast<uint8_t>(x), cb[x] = static_cast<uint8_t>(x >> 8);
  std::vector<std::vector<uint8_t>> cr(static_cast<size_t>(k.row_group), std::vector<uint8_t>(kColumns));
  std::vector<double> buf(static_cast<size_t>(3 * k.row_group * kColumns));
  for (int first = 0; first < 256; first += k.row_group) {
    YCbCrRows rows{};
    rows.chroma_shift_x = 0;
    for (int j = 0; j < k.row_group; ++j) {
      std::fill(cr[j].begin(), cr[j].end(), static_cast<uint8_t>(first + j));
      rows.luma[j] = luma.data(), rows.cb[j] = cb.data(), rows.cr[j] = cr[j].data();
    }
    k.ycbcr_to_doubles(rows, 0, kColumns, buf.data());
    for (int64_t u = 0; u < kColumns; ++u)
      for (int j = 0; j < k.row_group; ++j) {
        const Rgba8 want = YCbCrToRgba(luma[u], cb[u], static_cast<uint8_t>(first + j));
        const double* got = buf.data() + u * 3 * k.row_group + j;
        if (got[0] != want.r || got[k.row_group] != want.g || got[2 * k.row_group] != want.b)
          FAIL() << "Y " << int{luma[u]} << " Cb " << int{cb[u]} << " Cr " << first + j << ": " << got[0]
                 << " " << got[k.row_group] << " " << got[2 * k.row_group];
      }
  }
}

TEST_P(Exactness, MatchesTheReferenceEverywhere) {
  std::mt19937 rng(20240607);
  ComputePool pool(4);
  constexpr AlphaPattern kPatterns[] = {AlphaPattern::kOpaque, AlphaPattern::kRandom, AlphaPattern::kHoles,
                                        AlphaPattern::kMostlyClear, AlphaPattern::kBands};
  int compared = 0;
  for (int round = 0; round < 3; ++round) {
    for (const KindCase& kind : kAllKinds) {
      for (const AlphaPattern alpha : kPatterns) {
        // Sources on both sides of the 100-pixel rule of fill.
        const int sw = rng() % 3 == 0 ? 1 + rng() % 20 : 60 + rng() % 120;
        const int sh = rng() % 3 == 0 ? 1 + rng() % 20 : 60 + rng() % 120;
        const Picture p = RandomPicture(rng, kind, sw, sh, alpha);
        for (const Op op : {Op::kResize, Op::kFitInside, Op::kFill, Op::kCopy}) {
          const int64_t w = RandomSide(rng, sw), h = RandomSide(rng, sh);
          const RefPicture slow = Slow(op, p, w, h);
          ComputePool* const where = rng() % 2 ? &pool : nullptr;
          const std::string diff = Difference(Fast(op, p, w, h, where), slow);
          EXPECT_EQ(diff, "") << "kind " << static_cast<int>(kind.kind) << "/"
                              << static_cast<int>(kind.subsampling) << " alpha " << static_cast<int>(alpha)
                              << " op " << static_cast<int>(op) << " " << sw << "x" << sh << " -> " << w
                              << "x" << h << (where ? " pooled" : "");
          compared += !slow.pixels.empty();
        }
      }
    }
  }
  EXPECT_GT(compared, 300);  // most random cases give a picture, not the empty result
}

// Passes that reduce by large factors and enlarge, on wide rows: the kernels' blocks and their tails, a
// horizontal pass widening its rows in stretches (the last rows of the table), a vertical pass over a
// converted source with so many taps that it reads its columns in strips, and vertical passes whose rows
// leave a short last group of destination rows and a partial last block of pixels.
TEST_P(Exactness, LargeRatiosAndWideRows) {
  std::mt19937 rng(7);
  ComputePool pool(3);
  const KindCase rgba{PictureKind::kRGBA8}, ycbcr{PictureKind::kYCbCr, ChromaSubsampling::k420},
      gray{PictureKind::kGray8};
  const struct {
    KindCase kind;
    int sw, sh;
    int64_t w, h;
  } cases[] = {{rgba, 997, 13, 101, 0},  {rgba, 13, 997, 0, 7},     {rgba, 640, 3, 1, 3},
               {rgba, 5, 300, 29, 17},   {rgba, 301, 211, 1201, 0}, {ycbcr, 37, 2001, 37, 3},
               {rgba, 45, 1500, 45, 2},  {ycbcr, 2560, 9, 300, 0},  {rgba, 1703, 9, 1000, 0},
               {gray, 1283, 11, 150, 0}, {rgba, 67, 950, 67, 61},   {rgba, 21, 40, 21, 397}};
  for (const auto& c : cases) {
    for (const AlphaPattern alpha : {AlphaPattern::kOpaque, AlphaPattern::kHoles, AlphaPattern::kBands}) {
      const Picture p = RandomPicture(rng, c.kind, c.sw, c.sh, alpha);
      EXPECT_EQ(Difference(Resize(p, c.w, c.h, &pool), RefResize(p, c.w, c.h)), "")
          << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
    }
  }
}

TEST_P(Exactness, ClearRegionsStayClearAndEdgesKeepTheirColour) {
  // Left half clear (with colour under it), right half opaque red.
  Picture p = Picture::Interleaved(PictureKind::kRGBA8, 120, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      uint8_t* s = p.row(y) + 4 * x;
      if (x < 60)
        s[0] = 30, s[1] = 200, s[2] = 90, s[3] = 0;
      else
        s[0] = 255, s[1] = 0, s[2] = 0, s[3] = 255;
    }
  for (const auto& [w, h] : {std::pair<int64_t, int64_t>{40, 13}, {300, 100}, {7, 40}}) {
    const WorkingPicture out = Resize(p, w, h, nullptr);
    ASSERT_EQ(out.width, w);
    // Destination columns whose taps all lie in the clear half (the filter reaches 3 source pixels, scaled).
    const double du = 120.0 / static_cast<double>(w), reach = 3 * std::max(1.0, du);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        const uint8_t* px = out.row(y) + 4 * x;
        const double centre = (x + 0.5) * du - 0.5;
        if (centre + reach < 59.5) {
          EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0) << w << "x" << h << " at " << x << "," << y;
        } else if (px[3] > 0) {
          // Colour is weighted by alpha: the clear pixels' colour never leaks in, nothing darkens.
          EXPECT_EQ(px[0], 255) << x;
          EXPECT_EQ(px[1], 0) << x;
          EXPECT_EQ(px[2], 0) << x;
        }
      }
  }
}

TEST(Copy, FillToOwnSizeKeepsThePixels) {
  std::mt19937 rng(3);
  const Picture p = RandomPicture(rng, {PictureKind::kRGBA8}, 33, 21, AlphaPattern::kRandom);
  const WorkingPicture out = Fill(p, 33, 21, nullptr);
  ASSERT_EQ(out.width, 33);
  for (int y = 0; y < 21; ++y) EXPECT_EQ(std::memcmp(out.row(y), p.row(y), 33 * 4), 0);
}

}  // namespace
