// A GIF conversion's encoders are charged to its request's reservation as they hold memory, beyond what the
// request reserved upfront (ConversionBytes): the most each encode may hold (LosslessEncodeBytes) before it
// starts, never waited for, all given back when the encode ends, and growth beyond the whole budget stops the
// conversion with the over-budget error. Built twice: with glibc's malloc (animation_test: that bound alone)
// and with jemalloc as the service has it (animation_heap_test: also the encoder's heap growth as it encodes,
// and the heap is compared with what is charged).
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "models/animation/conversion_memory.h"
#include "models/animation/convert_gif.h"
#include "models/animation/encoder_tuning.h"
#include "models/animation/lossless_encode_bytes.h"
#include "platform/core/compute_pool.h"
#include "platform/core/memory_budget.h"
#include "platform/core/thread_heap.h"
#include "tests/animation/gif_builder.h"
#include "tests/animation/gif_corpus.h"
#include "tests/animation/process_heap.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

std::vector<Rgb> Palette() {
  std::vector<Rgb> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(i * 7), uint8_t(i * 13)};
  return palette;
}

std::vector<uint8_t> NoiseGif(int side, int frames) {
  GifBuilder gif(side, side, Palette());
  uint32_t state = 12345;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> indices(static_cast<size_t>(side) * side);
    for (auto& index : indices) {
      state = state * 1103515245 + 12345;
      index = static_cast<uint8_t>(state >> 16);
    }
    gif.Control(5).Image(GifImage(0, 0, side, side, std::move(indices)));
  }
  return gif.Trailer().bytes();
}

struct Watched {
  Result<std::vector<uint8_t>> webp = Error{"not run"};
  uint64_t most_reserved = 0;
  // With jemalloc: the most the heap held beyond its size before the conversion and what the budget held, at
  // the same moment.
  int64_t most_uncharged = INT64_MIN;
};

// Runs the conversion alone on a pool thread (no helpers: every encode is the conversion's own) and samples
// what the budget holds meanwhile.
Watched ConvertWatched(const std::vector<uint8_t>& gif, const EncoderTuning& tuning,
                       MemoryBudget::Reservation& request) {
  ComputePool pool(1);
  std::promise<Result<std::vector<uint8_t>>> done;
  auto result = done.get_future();
  pool.Post([&] { done.set_value(ConvertGifTuned(gif, tuning, GifWork{.memory = &request})); },
            ComputeUrgency::kLong);
  Watched w;
  const std::optional<int64_t> base = ProcessHeapBytes();
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    const uint64_t reserved = request.budget().Reserved();
    w.most_reserved = std::max(w.most_reserved, reserved);
    if (base)
      w.most_uncharged =
          std::max(w.most_uncharged, *ProcessHeapBytes() - *base - static_cast<int64_t>(reserved));
    std::this_thread::yield();
  }
  w.webp = result.get();
  return w;
}

uint64_t Reserve(MemoryBudget::Reservation& r, uint64_t bytes) {
  uint64_t wait = 0;
  EXPECT_TRUE(r.GrowOrQueue(
      bytes, [] {}, &wait));
  return bytes;
}

struct Sink {
  const char* name;
  EncoderTuning tuning;
};
const Sink kSinks[] = {{"parallel assembler", EncoderTuning{}},
                       {"libwebp's encoder", EncoderTuning{.parallel = false}}};

TEST(EncoderCharge, EncodersAreChargedWhileTheyEncodeAndGivenBack) {
  constexpr int kSide = 300;
  const std::vector<uint8_t> gif = RegionsGif(kSide, 12, 20);
  const uint64_t upfront = ConversionBytes(kSide, kSide, gif.size());
  // Beyond what the upfront reservation holds for one encoder of the full canvas.
  const uint64_t model =
      LosslessEncodeBytes(kSide, kSide, /*two_threads=*/true) - EncoderFloorBytes(uint64_t{kSide} * kSide);
  for (const Sink& sink : kSinks) {
    SCOPED_TRACE(sink.name);
    const auto expected = ConvertGifTuned(gif, sink.tuning);
    ASSERT_TRUE(expected.ok());
    MemoryBudget budget(4096 * kMiB);
    MemoryBudget::Reservation request(budget);
    Reserve(request, upfront);
    const Watched w = ConvertWatched(gif, sink.tuning, request);
    ASSERT_TRUE(w.webp.ok()) << w.webp.error().text;
    EXPECT_TRUE(*w.webp == *expected);
    // One full-canvas encoder at a time, at the most it may hold: what these flat regions' encoders really
    // hold is less.
    EXPECT_EQ(w.most_reserved, upfront + model);
    EXPECT_EQ(request.bytes(), upfront);
    EXPECT_EQ(budget.Reserved(), upfront);
  }
}

// The charge is at or above what the conversion really holds throughout: its first encode's histograms
// included, which libwebp allocates between two of its progress reports and holds while it clusters them
// (when only the reports were read, the heap of this noisy 200x200 GIF's first encode went 71 MiB beyond
// the charge). With jemalloc only.
TEST(EncoderCharge, TheHeapStaysWithinTheCharge) {
  if (!ProcessHeapBytes()) GTEST_SKIP() << "no jemalloc: the heap is not read";
  constexpr int kSide = 200;
  const std::vector<uint8_t> gif = NoiseGif(kSide, 2);
  for (const Sink& sink : kSinks) {
    SCOPED_TRACE(sink.name);
    MemoryBudget budget(4096 * kMiB);
    MemoryBudget::Reservation request(budget);
    Reserve(request, ConversionBytes(kSide, kSide, gif.size()));
    const Watched w = ConvertWatched(gif, sink.tuning, request);
    ASSERT_TRUE(w.webp.ok()) << w.webp.error().text;
    // The allocator's thread caches and the sampling's own blocks: a few MiB at most.
    EXPECT_LT(w.most_uncharged, static_cast<int64_t>(4 * kMiB));
  }
}

// The budget full: the encoders' growth is queued and the conversion goes on (a pool thread never waits for
// memory), with the same bytes; what it queued is taken back at the end, and the request waiting behind it is
// not granted by it.
TEST(EncoderCharge, AFullBudgetDoesNotStopTheConversion) {
  constexpr int kSide = 200;
  const std::vector<uint8_t> gif = RegionsGif(kSide, 6, 20);
  const uint64_t upfront = ConversionBytes(kSide, kSide, gif.size());
  for (const Sink& sink : kSinks) {
    SCOPED_TRACE(sink.name);
    const auto expected = ConvertGifTuned(gif, sink.tuning);
    ASSERT_TRUE(expected.ok());
    // Where our encoder's heap is read, below the most this canvas's encoder may hold (103 MiB): that bound
    // is charged only as far as the whole budget goes. Where it is not (and for libwebp's encoder) the bound
    // is all that is known, and is refused beyond the whole budget as growth is.
    const uint64_t whole = sink.tuning.parallel && ThreadHeapBytes() ? 64 * kMiB : 160 * kMiB;
    MemoryBudget budget(whole);
    MemoryBudget::Reservation request(budget), other(budget), later(budget);
    Reserve(request, upfront);
    Reserve(other, whole - upfront);
    uint64_t wait = 0;
    bool granted = false;
    ASSERT_FALSE(later.GrowOrQueue(
        kMiB, [&] { granted = true; }, &wait));
    const Watched w = ConvertWatched(gif, sink.tuning, request);
    ASSERT_TRUE(w.webp.ok()) << w.webp.error().text;
    EXPECT_TRUE(*w.webp == *expected);
    EXPECT_EQ(request.bytes(), upfront);
    EXPECT_EQ(budget.Reserved(), whole);
    EXPECT_FALSE(granted);
    EXPECT_TRUE(later.Withdraw(wait));
  }
}

TEST(EncoderCharge, GrowthBeyondTheWholeBudgetStopsTheConversion) {
  constexpr int kSide = 400;  // noise: its encoder holds far more than the budget
  const std::vector<uint8_t> gif = NoiseGif(kSide, 2);
  for (const Sink& sink : kSinks) {
    SCOPED_TRACE(sink.name);
    MemoryBudget budget(16 * kMiB);
    MemoryBudget::Reservation request(budget);
    const uint64_t upfront = Reserve(request, ConversionBytes(kSide, kSide, gif.size()));
    const Watched w = ConvertWatched(gif, sink.tuning, request);
    ASSERT_FALSE(w.webp.ok());
    const std::string& text = w.webp.error().text;
    EXPECT_EQ(text.rfind("needs ", 0), 0u) << text;
    EXPECT_NE(text.find(" MiB of memory, more than the whole budget of 16 MiB"), std::string::npos) << text;
    EXPECT_EQ(request.bytes(), upfront);
  }
}

}  // namespace
