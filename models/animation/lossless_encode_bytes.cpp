#include "models/animation/lossless_encode_bytes.h"

#include <algorithm>
#include <bit>

namespace {

constexpr uint64_t kKiB = 1024;

// What the allocator takes for a block of `size` bytes (jemalloc's size classes, four between two powers of
// two: up to a quarter more; a set of histograms of 20.3 MiB takes 24).
uint64_t Allocated(uint64_t size) {
  if (size <= 64) return 64;
  const uint64_t step = uint64_t{1} << (std::bit_width(size - 1) - 3);
  return (size + step - 1) / step * step;
}

uint64_t SubSample(uint64_t size, int bits) { return (size + (uint64_t{1} << bits) - 1) >> bits; }

// One histogram at the largest colour cache (10 bits): its fixed part (the red, blue and alpha codes, the
// distance codes and the cached costs) and its literal, length and cache codes.
constexpr uint64_t kHistogramBytes = 3272 + 4 * (256 + 24 + (1 << 10));
// A set of `count` histograms, allocated as one block: a pointer and an alignment's slack each.
uint64_t HistogramSetBytes(uint64_t count) { return Allocated(16 + count * (8 + kHistogramBytes + 31)); }

// A list of backward references able to hold `tokens` of them (8 bytes each), in blocks of the size the
// encoder picks for a picture of `pixels` (a 16th of it, at least 256).
uint64_t RefsBytes(uint64_t tokens, uint64_t pixels) {
  const uint64_t block = std::max<uint64_t>(256, (pixels + 15) / 16);
  return (tokens + block - 1) / block * Allocated(32 + 8 * block);
}

// One trial encoder: what it keeps from its start to its end, and the most its stages add for a while.
uint64_t TrialEncoderBytes(uint64_t width, uint64_t height, bool palette) {
  const uint64_t pixels = width * height;
  // Transform images (predictor, cross-colour) of 4x4 tiles at the least, and the sub-images encoded with
  // them.
  const uint64_t tiles = SubSample(width, 2) * SubSample(height, 2);
  const uint64_t histograms = HistogramImageSize(static_cast<int>(width), static_cast<int>(height), palette);
  const uint64_t kept =
      Allocated(256 * kKiB) +                             // the encoder itself
      Allocated(4 * pixels) +                             // hash chain
      Allocated(4 * (pixels + tiles + 3 * width + 18)) +  // the pixels it transforms, rows of context
      3 * RefsBytes(pixels, pixels) +                     // references: with cache, without, trials'
      RefsBytes(std::max(tiles, histograms), pixels) +    //   the sub-images'
      3 * Allocated(2 * pixels + kKiB);                   // the stream, the best of the trials so far
  // The histogram stage: the tiles' histograms and the clustered ones (both with the full cache), a scratch
  // one, their maps and the histogram image's hash chain.
  const uint64_t clustering = 2 * HistogramSetBytes(histograms) + Allocated(kHistogramBytes) +
                              Allocated(16 * histograms) + Allocated(2 * histograms) +
                              Allocated(4 * histograms);
  // The hash chain's table of first positions; the shortest-path search's costs and distances.
  const uint64_t hashing = 4 << 18, tracing = Allocated(4 * pixels) + Allocated(2 * pixels) + 256 * kKiB;
  return kept + std::max({clustering, hashing, tracing}) + 1024 * kKiB;  // and small buffers of each stage
}

}  // namespace

uint64_t HistogramImageSize(int width, int height, bool palette) {
  // As the encoder picks it: the smallest tile from 2^((palette ? 9 : 7) - method) pixels a side on (method
  // 6), with at most 2600 histograms; 2^2 at the least, 2^9 at the most.
  int bits = palette ? 3 : 1;
  while (bits < 9 &&
         SubSample(static_cast<uint32_t>(width), bits) * SubSample(static_cast<uint32_t>(height), bits) >
             2600)
    ++bits;
  bits = std::max(bits, 2);
  return SubSample(static_cast<uint32_t>(width), bits) * SubSample(static_cast<uint32_t>(height), bits);
}

uint64_t LosslessEncodeBytes(int width, int height, bool two_threads, bool palette) {
  if (width <= 0 || height <= 0) return 0;
  return (two_threads ? 2 : 1) *
         TrialEncoderBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(height), palette);
}

bool FitsPalette(const uint32_t* pixels, uint64_t count) {
  // Open addressing in a table twice the palette's size; stops at the 257th colour.
  constexpr uint32_t kSlots = 512;
  uint32_t colours[kSlots];
  bool used[kSlots] = {};
  int distinct = 0;
  uint32_t last = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i];
    if (i > 0 && pixel == last) continue;
    last = pixel;
    uint32_t slot = (pixel * 0x1e35a7bdu) >> 23;
    while (used[slot] && colours[slot] != pixel) slot = (slot + 1) & (kSlots - 1);
    if (used[slot]) continue;
    if (++distinct > 256) return false;
    used[slot] = true;
    colours[slot] = pixel;
  }
  return true;
}
