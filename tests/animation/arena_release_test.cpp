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
#include "tests/animation/gif_corpus.h"
#include "tests/animation/process_heap.h"

// Sanitizer builds keep their own allocator (mallctl null); then only the bytes are checked.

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

class ArenaRelease : public testing::Test {
 protected:
  static void SetUpTestSuite() { installed_ = InstallWebPWorkerThreads(); }
  static inline bool installed_ = false;
};

TEST_F(ArenaRelease, NothingFreedStaysResidentOnceAConversionReturns) {
  // A libwebp of another version keeps its own threads: check its worker interface, then extend the version.
  ASSERT_TRUE(installed_) << "this libwebp is not the version whose worker interface our threads follow";
  const std::vector<uint8_t> gif = RegionsGif(700, 3, 40);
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
