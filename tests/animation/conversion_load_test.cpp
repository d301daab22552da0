// A GIF conversion under load: a client gone before or during it stops it (and frees all it held), and the
// memory it borrows beyond its request's reservation for speed is only taken while no other request waits
// for room and is all given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "models/animation/conversion_memory.h"
#include "models/animation/convert_gif.h"
#include "models/animation/encoder_tuning.h"
#include "models/animation/lossless_encode_bytes.h"
#include "models/animation/parallel_assembler.h"
#include "platform/core/compute_pool.h"
#include "platform/core/memory_budget.h"
#include "tests/animation/gif_builder.h"
#include "tests/animation/gif_corpus.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Full-canvas noise of 256 colours: every frame's encodes take long (seconds at this size).
std::vector<uint8_t> NoiseGif(int width, int height, int frames) {
  std::vector<Rgb> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(i * 7), uint8_t(i * 13)};
  GifBuilder gif(width, height, palette);
  uint32_t state = 12345;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
    for (auto& index : indices) {
      state = state * 1103515245 + 12345;
      index = static_cast<uint8_t>(state >> 16);
    }
    gif.Control(5).Image(GifImage(0, 0, width, height, std::move(indices)));
  }
  return gif.Trailer().bytes();
}

// Runs the conversion as the service does (a long task on the pool) and samples the budget meanwhile.
struct Watched {
  Result<std::vector<uint8_t>> webp = Error{"not run"};
  AssemblyFigures figures;
  uint64_t most_reserved = 0;
};

Watched ConvertWatched(const std::vector<uint8_t>& gif, ComputePool& pool, const GifWork& work,
                       const MemoryBudget* budget) {
  std::promise<Watched> done;
  auto result = done.get_future();
  pool.Post(
      [&] {
        Watched w;
        w.webp = ConvertGifTuned(gif, {}, work, &w.figures);
        done.set_value(std::move(w));
      },
      ComputeUrgency::kLong);
  uint64_t most = 0;
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (budget != nullptr) most = std::max(most, budget->Reserved());
    std::this_thread::yield();
  }
  Watched w = result.get();
  w.most_reserved = most;
  return w;
}

TEST(ConversionLoadTest, GoneClientStopsTheConversion) {
  ComputePool pool(4);
  const std::vector<uint8_t> gif = NoiseGif(160, 120, 12);
  {  // Gone before it starts: nothing is encoded.
    CancelSignal gone;
    gone.Cancel();
    const Watched w = ConvertWatched(gif, pool, GifWork{.pool = &pool, .gone = &gone}, nullptr);
    ASSERT_FALSE(w.webp.ok());
    EXPECT_EQ(w.webp.error().text, kGifClientGone);
    EXPECT_EQ(w.figures.encodes, 0u);
  }
  {  // Gone while it runs: it stops at the next frame, its encodes under way abandoned (a whole
     // conversion takes many times longer; the test's own length shows that it stopped).
    CancelSignal gone;
    std::thread canceler([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      gone.Cancel();
    });
    const Watched w = ConvertWatched(gif, pool, GifWork{.pool = &pool, .gone = &gone}, nullptr);
    canceler.join();
    ASSERT_FALSE(w.webp.ok());
    EXPECT_EQ(w.webp.error().text, kGifClientGone);
    EXPECT_LT(w.figures.encodes, 12u);
  }
}

// The same bytes whatever the budget lends; what it lent is all back when the conversion returns.
TEST(ConversionLoadTest, BorrowsOnlyWhatNoOneWaitsFor) {
  ComputePool pool(8);
  const auto corpus = MakeGifCorpus();
  const std::vector<uint8_t>& gif = corpus[2].bytes;  // disposals and offsets: many frames, helpers
  const auto expected = ConvertGifTuned(gif, EncoderTuning{.parallel = false});
  ASSERT_TRUE(expected.ok());
  {  // Room and nobody waiting: helpers' encoders are borrowed, and given back.
    MemoryBudget budget(4096 * kMiB);
    MemoryBudget::Reservation request(budget);
    uint64_t wait = 0;
    ASSERT_TRUE(request.GrowOrQueue(
        10 * kMiB, [] {}, &wait));
    const Watched w = ConvertWatched(gif, pool, GifWork{.pool = &pool, .memory = &request}, &budget);
    ASSERT_TRUE(w.webp.ok()) << w.webp.error().text;
    EXPECT_TRUE(*w.webp == *expected);
    EXPECT_GT(w.figures.helpers, 0u);
    EXPECT_GT(w.most_reserved, 10 * kMiB);
    EXPECT_EQ(request.bytes(), 10 * kMiB);
    EXPECT_EQ(budget.Reserved(), 10 * kMiB);
  }
  {  // Another request waits for room: nothing is borrowed, the conversion runs on what it holds and on its
     // own encoder, charged as it encodes (one at a time, a full canvas at most).
    MemoryBudget budget(64 * kMiB);
    MemoryBudget::Reservation request(budget);
    uint64_t wait = 0;
    ASSERT_TRUE(request.GrowOrQueue(
        10 * kMiB, [] {}, &wait));
    MemoryBudget::Reservation waiting(budget);
    bool granted = false;
    ASSERT_FALSE(waiting.GrowOrQueue(
        60 * kMiB, [&] { granted = true; }, &wait));
    ASSERT_EQ(budget.Waiting(), 1u);
    const Watched w = ConvertWatched(gif, pool, GifWork{.pool = &pool, .memory = &request}, &budget);
    ASSERT_TRUE(w.webp.ok()) << w.webp.error().text;
    EXPECT_TRUE(*w.webp == *expected);
    EXPECT_EQ(w.figures.helpers, 0u);
    EXPECT_EQ(w.figures.encodes, w.figures.needed);
    EXPECT_LE(w.most_reserved, 10 * kMiB + LosslessEncodeBytes(gif[6] | (gif[7] << 8), gif[8] | (gif[9] << 8),
                                                               /*two_threads=*/true));
    EXPECT_EQ(request.bytes(), 10 * kMiB);
    EXPECT_FALSE(granted);
    EXPECT_TRUE(waiting.Withdraw(wait));
  }
}

}  // namespace
