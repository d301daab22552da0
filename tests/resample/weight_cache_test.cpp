// The shared cache of weight tables: a hit is the table that would have been built, whatever other keys
// share its slot, big tables are not kept, and requests on several threads at once that reuse and evict
// each other's tables still match the reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "models/resample/resample.h"
#include "models/resample/weight_cache.h"
#include "models/resample/weight_table.h"
#include "tests/resample/reference_resample.h"
#include "tests/resample/test_pictures.h"

namespace {

void ExpectSameTable(const WeightTable& a, const WeightTable& b) {
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.taps, b.taps);
  EXPECT_EQ(a.lo, b.lo);
  EXPECT_EQ(a.hi, b.hi);
  EXPECT_EQ(a.start, b.start);
  // Bit patterns, not values: a cached table must be the very same numbers.
  auto bits = [](const std::vector<double>& v) {
    std::vector<uint64_t> out(v.size());
    if (!v.empty()) std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
    return out;
  };
  EXPECT_EQ(bits(a.weights), bits(b.weights));
  EXPECT_EQ(bits(a.weights255), bits(b.weights255));
  EXPECT_EQ(bits(a.opaque_alpha), bits(b.opaque_alpha));
}

TEST(WeightCache, HitsAreTheTablesThatWouldBeBuilt) {
  // Keys that differ in one field only, many more than there are slots, looked up twice: the second round
  // finds some in the cache and rebuilds those whose slot was taken by another key.
  struct K {
    int64_t src, dst, first, count;
  };
  std::vector<K> keys;
  for (int64_t i = 0; i < 3 * static_cast<int64_t>(kWeightCacheSlots); ++i) {
    keys.push_back({640 + i, 100, 0, 50});
    keys.push_back({640, 100 + i, 0, 50});
    keys.push_back({640, 100, i, 50});
    keys.push_back({640, 100, 0, 1 + i});
  }
  for (int round = 0; round < 2; ++round)
    for (const K& k : keys) {
      const auto cached = CachedWeightTable(k.src, k.dst, k.first, k.count);
      ExpectSameTable(*cached, MakeWeightTable(k.src, k.dst, k.first, k.count));
    }
  // Looked up at once again, a small table is the one kept.
  const auto a = CachedWeightTable(1000, 300, 0, 300);
  EXPECT_EQ(a.get(), CachedWeightTable(1000, 300, 0, 300).get());
}

TEST(WeightCache, BigTablesAreNotKept) {
  // 200,000 destination columns, 7 taps each: about 22 MB of weights.
  const auto a = CachedWeightTable(100000, 200000, 0, 200000);
  ASSERT_GT(TableBytes(*a), kMaxCachedTableBytes);
  EXPECT_NE(a.get(), CachedWeightTable(100000, 200000, 0, 200000).get());
}

TEST(WeightCache, ConcurrentRequestsShareAndEvictTables) {
  // Pictures of a few sizes resized to a few sizes (and filled, which uses part of a table's range), on four
  // threads at once, so that tables are reused by one thread while another replaces them.
  std::mt19937 rng(11);
  std::vector<Picture> pictures;
  for (const auto& [w, h] : {std::pair{210, 140}, std::pair{140, 210}, std::pair{333, 97}})
    pictures.push_back(RandomPicture(rng, {PictureKind::kRGBA8}, w, h, AlphaPattern::kBands));
  struct Job {
    const Picture* picture;
    bool fill;
    int64_t w, h;
    RefPicture expected;
  };
  std::vector<Job> jobs;
  for (const Picture& p : pictures)
    for (int64_t w = 30; w < 30 + 3 * static_cast<int64_t>(kWeightCacheSlots); w += 3)
      for (const bool fill : {false, true})
        jobs.push_back(
            {&p, fill, w, fill ? w / 2 + 1 : 0, fill ? RefFill(p, w, w / 2 + 1) : RefResize(p, w, 0)});
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (size_t i = t; i < jobs.size() + t; ++i) {
          const Job& j = jobs[i % jobs.size()];
          const WorkingPicture got =
              j.fill ? Fill(*j.picture, j.w, j.h, nullptr) : Resize(*j.picture, j.w, j.h, nullptr);
          const bool same = got.width == j.expected.width && got.height == j.expected.height &&
                            std::memcmp(got.pixels.data(), j.expected.pixels.data(), got.pixels.size()) == 0;
          failures[t] += !same;
        }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
