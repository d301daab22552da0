// A composed GIF canvas kept for the parallel assembler: ARGB words (alpha in the top byte; every
// transparent pixel is 0), rows packed. Shared read-only between the planner and the encode tasks.
#pragma once

#include <webp/encode.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct ArgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  const uint32_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
};

// A copy of an ARGB picture's pixels.
std::shared_ptr<const ArgbImage> CopyArgbImage(const WebPPicture& picture);
