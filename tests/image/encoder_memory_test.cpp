// The encoder's growth charged to the request's reservation as libwebp's heap grows: noise, whose token
// buffer holds far more than the upfront figure, is charged what it takes and given back after; beyond the
// whole budget it is stopped with the over-budget line; a growth the budget cannot grant now is queued and
// the encode goes on, its bytes unchanged. (Linked with jemalloc, whose per-thread counters are read.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "models/image/still_convert.h"
#include "platform/core/memory_budget.h"
#include "platform/core/thread_heap.h"
#include "tests/resample/test_pictures.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kMiB = 1 << 20;
constexpr int kSide = 1000;

// A resize of noise by one pixel: the result goes through the stripes, and is noise still.
Result<Bytes> Convert(const Picture& noise, MemoryBudget::Reservation* memory) {
  StillConversion conversion(PlanStill({kSide - 1, kSide, ParseFit("stretch")}, kSide, kSide), nullptr);
  if (memory) conversion.ChargeEncoderTo(memory);
  conversion.Begin(noise.width(), noise.height(), noise.kind());
  conversion.Take(noise, 0, noise.height());
  return conversion.Finish();
}

Picture Noise() {
  std::mt19937 rng(5);
  return RandomPicture(rng, {PictureKind::kRGBA8}, kSide, kSide, AlphaPattern::kOpaque);
}

uint64_t Upfront() {
  return StillConversionBytes(ChooseStillOperation(kSide, kSide, kSide - 1, kSide, ParseFit("stretch")));
}

bool Reserve(MemoryBudget::Reservation& r, uint64_t bytes) {
  uint64_t wait = 0;
  return r.GrowOrQueue(
      bytes, [] {}, &wait);
}

TEST(EncoderMemory, NoiseIsChargedAsItGrowsAndGivenBack) {
  if (!ThreadHeapBytes()) GTEST_SKIP() << "not jemalloc";
  const Picture noise = Noise();
  const Result<Bytes> plain = Convert(noise, nullptr);
  ASSERT_TRUE(plain.ok());

  MemoryBudget budget(1024 * kMiB);
  MemoryBudget::Reservation held(budget);
  ASSERT_TRUE(Reserve(held, Upfront()));
  uint64_t most = 0;
  // Watches the reservation from the encoder's own thread, at each of libwebp's reports.
  StillConversion conversion(PlanStill({kSide - 1, kSide, ParseFit("stretch")}, kSide, kSide), nullptr);
  conversion.ChargeEncoderTo(&held);
  conversion.Begin(noise.width(), noise.height(), noise.kind());
  conversion.Take(noise, 0, noise.height());
  std::thread watch([&] {
    for (int i = 0; i < 2000 && most < Upfront() + 20 * kMiB; ++i) {
      most = std::max(most, budget.Reserved());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const Result<Bytes> webp = conversion.Finish();
  watch.join();
  ASSERT_TRUE(webp.ok()) << webp.error().text;
  EXPECT_EQ(*webp, *plain);
  // Noise holds some 28 bytes a pixel, the upfront figure under 5.
  EXPECT_GT(most, Upfront() + 20 * kMiB);
  EXPECT_EQ(held.bytes(), Upfront());
}

TEST(EncoderMemory, GrowthBeyondTheWholeBudgetStopsTheEncodeWithTheOverBudgetLine) {
  if (!ThreadHeapBytes()) GTEST_SKIP() << "not jemalloc";
  const Picture noise = Noise();
  MemoryBudget budget(Upfront() + 8 * kMiB);
  MemoryBudget::Reservation held(budget);
  ASSERT_TRUE(Reserve(held, Upfront()));
  const Result<Bytes> webp = Convert(noise, &held);
  ASSERT_FALSE(webp.ok());
  const std::string budget_mib = std::to_string(budget.budget() / kMiB);
  EXPECT_TRUE(std::regex_match(
      webp.error().text,
      std::regex("needs [0-9]+ MiB of memory, more than the whole budget of " + budget_mib + " MiB")))
      << webp.error().text;
  EXPECT_EQ(held.bytes(), Upfront());
}

TEST(EncoderMemory, GrowthThatDoesNotFitNowIsQueuedAndTheEncodeGoesOn) {
  if (!ThreadHeapBytes()) GTEST_SKIP() << "not jemalloc";
  const Picture noise = Noise();
  MemoryBudget budget(Upfront() + 200 * kMiB);
  MemoryBudget::Reservation held(budget);
  ASSERT_TRUE(Reserve(held, Upfront()));
  // Another request holds all the rest.
  MemoryBudget::Reservation other(budget);
  ASSERT_TRUE(Reserve(other, 200 * kMiB));
  const Result<Bytes> plain = Convert(noise, nullptr);
  ASSERT_TRUE(plain.ok());
  bool queued = false;
  std::atomic<bool> done{false};
  std::thread watch([&] {
    for (int i = 0; i < 5000 && !done && !queued; ++i) {
      queued = budget.Waiting() > 0;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const Result<Bytes> webp = Convert(noise, &held);
  done = true;
  watch.join();
  ASSERT_TRUE(webp.ok()) << webp.error().text;
  EXPECT_EQ(*webp, *plain);
  EXPECT_TRUE(queued);
  // The queued growth was taken back: nothing more is held or waits.
  EXPECT_EQ(held.bytes(), Upfront());
  EXPECT_EQ(budget.Waiting(), 0u);
  EXPECT_EQ(budget.Reserved(), Upfront() + 200 * kMiB);
}

}  // namespace
