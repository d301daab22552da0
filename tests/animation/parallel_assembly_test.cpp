// The parallel assembler against libwebp's WebPAnimEncoder: the same bytes for every GIF of the corpus,
// alone or with pool threads helping, and the pool's long lane kept to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "models/animation/convert_gif.h"
#include "models/animation/encoder_tuning.h"
#include "models/animation/parallel_assembler.h"
#include "platform/core/compute_pool.h"
#include "tests/animation/gif_corpus.h"

namespace {

std::vector<uint8_t> Reference(const std::vector<uint8_t>& gif) {
  auto webp = ConvertGifTuned(gif, EncoderTuning{.parallel = false});
  EXPECT_TRUE(webp.ok()) << webp.error().text;
  return webp.ok() ? *webp : std::vector<uint8_t>{};
}

TEST(ParallelAssemblyTest, CorpusGivesWebPAnimEncodersBytes) {
  ComputePool pool(8);
  for (const CorpusGif& gif : MakeGifCorpus()) {
    SCOPED_TRACE(gif.name);
    const std::vector<uint8_t> expected = Reference(gif.bytes);
    ASSERT_FALSE(expected.empty());
    auto alone = ConvertGif(gif.bytes);
    ASSERT_TRUE(alone.ok()) << alone.error().text;
    EXPECT_TRUE(*alone == expected) << "alone: " << alone->size() << " bytes, expected " << expected.size();
    AssemblyFigures figures;
    auto helped = ConvertGifTuned(gif.bytes, {}, &pool, &figures);
    ASSERT_TRUE(helped.ok()) << helped.error().text;
    EXPECT_TRUE(*helped == expected) << "helped: " << helped->size() << " bytes, expected "
                                     << expected.size();
    EXPECT_GE(figures.encodes, figures.needed);
  }
}

// Conversions running as long tasks, as the service runs them, with a sampler of the pool's busy threads.
TEST(ParallelAssemblyTest, HelpersStayInTheLongLane) {
  ComputePool pool(6);
  const auto corpus = MakeGifCorpus();
  const std::vector<uint8_t>& gif = corpus[2].bytes;  // disposals and offsets: many frames to share out
  const std::vector<uint8_t> expected = Reference(gif);
  constexpr int kConversions = 3;
  std::vector<std::promise<std::pair<std::vector<uint8_t>, AssemblyFigures>>> results(kConversions);
  std::vector<std::future<std::pair<std::vector<uint8_t>, AssemblyFigures>>> futures;
  for (auto& promise : results) futures.push_back(promise.get_future());
  std::atomic<int> finished{0};
  for (int i = 0; i < kConversions; ++i) {
    pool.Post(
        [&, i] {
          AssemblyFigures figures;
          auto webp = ConvertGifTuned(gif, {}, &pool, &figures);
          results[i].set_value({webp.ok() ? *webp : std::vector<uint8_t>{}, figures});
          finished.fetch_add(1);
        },
        ComputeUrgency::kLong);
  }
  unsigned most_busy = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (finished.load() < kConversions && std::chrono::steady_clock::now() < deadline) {
    most_busy = std::max(most_busy, pool.Busy());
  }
  bool helped = false;
  for (auto& future : futures) {
    ASSERT_EQ(future.wait_until(deadline), std::future_status::ready);
    auto [webp, figures] = future.get();
    EXPECT_TRUE(webp == expected);
    helped = helped || figures.helpers > 0;
  }
  // Conversions and helpers together take at most the long lane's threads (the pool's busy count may
  // overlap by one at a hand-over from one long task to the next), so threads stay free for stills.
  EXPECT_LT(most_busy, pool.threads());
  EXPECT_TRUE(helped);
}

// With every pool thread taken and work waiting, a conversion posts no helper and does it all itself.
TEST(ParallelAssemblyTest, BusyPoolLendsNoThread) {
  ComputePool pool(3);
  std::mutex mutex;
  std::condition_variable release;
  bool released = false;
  auto block = [&] {
    std::unique_lock lock(mutex);
    release.wait(lock, [&] { return released; });
  };
  for (int i = 0; i < 4; ++i) pool.Post(block, ComputeUrgency::kNew);  // three running, one waiting
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (pool.Busy() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const auto corpus = MakeGifCorpus();
  const std::vector<uint8_t>& gif = corpus[3].bytes;
  AssemblyFigures figures;
  auto webp = ConvertGifTuned(gif, {}, &pool, &figures);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  release.notify_all();
  ASSERT_TRUE(webp.ok()) << webp.error().text;
  EXPECT_TRUE(*webp == Reference(gif));
  EXPECT_EQ(figures.helpers, 0u);
  EXPECT_EQ(figures.encodes, figures.needed);
}

}  // namespace
