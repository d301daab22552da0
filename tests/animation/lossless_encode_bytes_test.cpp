// LosslessEncodeBytes against what libwebp's lossless encoder really holds, with jemalloc as the service has
// it: the process's heap sampled while one encode (the conversions' settings) runs, for pictures whose
// encoders hold the most (noise, with and without a palette) and for sizes on either side of the encoder's
// choices of tile (a 410x410 picture gets far fewer histograms than a 400x400 one).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <webp/encode.h>

#include "models/animation/argb_canvas.h"
#include "models/animation/encoder_tuning.h"
#include "models/animation/lossless_encode_bytes.h"
#include "models/animation/webp_animation.h"
#include "tests/animation/process_heap.h"

namespace {

enum class Content { kPaletteAndClear, kArgb, kPalette };

// Noise: 256 colours and fully transparent pixels (a GIF frame over a cleared canvas: one colour too many
// for a palette, and the colour cache pays), any ARGB value, or 256 colours (a palette: fewer histograms).
void Fill(WebPPicture& picture, Content content) {
  uint32_t state = 7;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      state = state * 1103515245 + 12345;
      const uint32_t random = state ^ (state >> 15) * 2654435761u;
      uint32_t& pixel = picture.argb[y * picture.argb_stride + x];
      if (content == Content::kArgb)
        pixel = random;
      else if (content == Content::kPaletteAndClear && (random & 15) == 0)
        pixel = 0;
      else
        pixel = 0xff000000u | ((random >> 8) & 255) * 0x010101u;
    }
  }
}

struct Encoded {
  int64_t peak = 0;  // the most the heap held beyond its size before, sampled while the picture is encoded
  uint64_t bound = 0;
};

Encoded Encode(int width, int height, Content content) {
  OwnedPicture picture;
  picture->width = width;
  picture->height = height;
  picture->use_argb = 1;
  EXPECT_TRUE(WebPPictureAlloc(picture.get()));
  Fill(*picture.get(), content);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture->writer = WebPMemoryWrite;
  picture->custom_ptr = &writer;
  const WebPConfig config = *MakeEncoderConfig(EncoderTuning{});
  const uint64_t bound = LosslessEncodeBytes(width, height, /*two_threads=*/true,
                                             FitsPalette(picture->argb, uint64_t(width) * height));
  const int64_t base = *ProcessHeapBytes();
  std::atomic<bool> done{false};
  int64_t peak = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak, *ProcessHeapBytes() - base);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  EXPECT_TRUE(WebPEncode(&config, picture.get()));
  done = true;
  sampler.join();
  WebPMemoryWriterClear(&writer);
  return {peak, bound};
}

TEST(LosslessEncodeBytes, BoundsWhatTheEncoderHolds) {
  if (!ProcessHeapBytes()) GTEST_SKIP() << "no jemalloc: the heap is not read";
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{64, 48}, Case{200, 150}, Case{410, 410}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    int64_t most = 0;
    for (const Content content : {Content::kPaletteAndClear, Content::kArgb, Content::kPalette}) {
      SCOPED_TRACE(content == Content::kArgb      ? "ARGB noise"
                   : content == Content::kPalette ? "noise of 256 colours"
                                                  : "noise of 256 colours and clear pixels");
      const Encoded e = Encode(c.width, c.height, content);
      EXPECT_LE(e.peak, static_cast<int64_t>(e.bound));
      most = std::max(most, e.peak);
    }
    // Not far beyond what the worst of these pictures holds.
    EXPECT_GT(most, static_cast<int64_t>(LosslessEncodeBytes(c.width, c.height, true) * 3 / 4));
  }
}

// The palette's count, as libwebp's: at most 256 distinct values, alpha included, however they repeat.
TEST(LosslessEncodeBytes, FitsPaletteCountsDistinctValues) {
  std::vector<uint32_t> pixels;
  for (uint32_t i = 0; i < 256; ++i) pixels.insert(pixels.end(), 3, 0xff000000u | i * 0x9e3779b1u);
  EXPECT_TRUE(FitsPalette(pixels.data(), pixels.size()));
  pixels.insert(pixels.end(), pixels.begin(), pixels.end());  // the same colours again
  EXPECT_TRUE(FitsPalette(pixels.data(), pixels.size()));
  pixels.push_back(pixels.back() & 0x00ffffffu);  // one more: differs in alpha alone
  EXPECT_FALSE(FitsPalette(pixels.data(), pixels.size()));
  EXPECT_TRUE(FitsPalette(pixels.data(), 0));
}

}  // namespace
