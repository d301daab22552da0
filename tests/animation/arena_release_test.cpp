// What a GIF conversion's encoders free does not stay resident once it returns: libwebp's trial threads
// allocate from the arena of the encode they serve (InstallWebPWorkerThreads), and the conversion's thread
// and its helpers give their arena's free pages back to the system as they end. With jemalloc, as the
// service has it; the trial threads' bytes are the same as libwebp's own threads'.
#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "models/animation/convert_gif.h"
#include "models/animation/encoder_tuning.h"
#include "models/animation/webp_worker_threads.h"
#include "platform/core/compute_pool.h"
#include "tests/animation/gif_builder.h"

// Weak: sanitizer builds keep their own allocator; then only the bytes are checked.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr const char* kAllArenas = "4096";  // jemalloc's MALLCTL_ARENAS_ALL

// Pages freed but kept in every arena.
size_t DirtyBytes() {
  uint64_t epoch = 1;
  size_t size = sizeof epoch;
  mallctl("epoch", &epoch, &size, &epoch, size);
  size_t pages = 0, page = 0;
  size = sizeof pages;
  EXPECT_EQ(
      mallctl((std::string("stats.arenas.") + kAllArenas + ".pdirty").c_str(), &pages, &size, nullptr, 0), 0);
  size = sizeof page;
  EXPECT_EQ(mallctl("arenas.page", &page, &size, nullptr, 0), 0);
  return pages * page;
}

void PurgeAll() {
  ASSERT_EQ(mallctl((std::string("arena.") + kAllArenas + ".purge").c_str(), nullptr, nullptr, nullptr, 0),
            0);
}

// A screen of eight by eight coloured regions, then a box that moves (the service's load test's picture,
// smaller): every encode of the full canvas holds a few MiB on each of its two trial threads.
std::vector<uint8_t> RegionsGif(int side, int frames) {
  std::vector<Rgb> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(i * 7), uint8_t(i * 13)};
  GifBuilder gif(side, side, palette);
  std::vector<uint8_t> first(static_cast<size_t>(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      first[static_cast<size_t>(y) * side + x] = (y * 8 / side) * 8 + x * 8 / side;
  gif.Control(5).Image(GifImage(0, 0, side, side, std::move(first)));
  for (int f = 1; f < frames; ++f) {
    gif.Control(5).Image(GifImage((f * 13) % (side - 40), (f * 29) % (side - 40), 40, 40,
                                  std::vector<uint8_t>(1600, static_cast<uint8_t>(f * 5))));
  }
  return gif.Trailer().bytes();
}

class ArenaRelease : public testing::Test {
 protected:
  static void SetUpTestSuite() { installed_ = InstallWebPWorkerThreads(); }
  static inline bool installed_ = false;
};

TEST_F(ArenaRelease, NothingFreedStaysResidentOnceAConversionReturns) {
  // A libwebp of another version keeps its own threads: check its worker interface, then extend the version.
  ASSERT_TRUE(installed_) << "this libwebp is not the version whose worker interface our threads follow";
  const std::vector<uint8_t> gif = RegionsGif(700, 3);
  const auto expected = ConvertGifTuned(gif, EncoderTuning{.threads = false, .parallel = false});
  ASSERT_TRUE(expected.ok());
  struct Case {
    const char* name;
    EncoderTuning tuning;
    unsigned pool_threads;  // 0: on the caller's thread, no helpers
  };
  const Case cases[] = {
      {"libwebp's encoder, two-thread trials", EncoderTuning{.parallel = false}, 0},
      {"parallel assembler alone", EncoderTuning{}, 0},
      {"parallel assembler with helpers", EncoderTuning{}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ComputePool> pool;
    if (c.pool_threads > 0) pool.emplace(c.pool_threads);
    const bool jemalloc = mallctl != nullptr;
    if (jemalloc) PurgeAll();
    const size_t before = jemalloc ? DirtyBytes() : 0;
    Result<std::vector<uint8_t>> webp = Error{"not run"};
    if (pool) {
      std::promise<Result<std::vector<uint8_t>>> done;
      pool->Post([&] { done.set_value(ConvertGifTuned(gif, c.tuning, &*pool)); }, ComputeUrgency::kLong);
      webp = done.get_future().get();
    } else {
      webp = ConvertGifTuned(gif, c.tuning);
    }
    ASSERT_TRUE(webp.ok()) << webp.error().text;
    // The trial threads run libwebp's hooks as its own threads would.
    EXPECT_TRUE(*webp == *expected);
    // Tens of MiB went through the encoders (left in their arenas: 2-20 MiB); what little is left is the
    // pages of other threads' small blocks.
    if (jemalloc) {
      EXPECT_LT(DirtyBytes(), before + kMiB / 2);
    }
  }
}

}  // namespace
