// The resampler's result: 8-bit straight RGBA, rows of width * 4 bytes, no padding. An empty picture (0 x 0,
// no bytes) stands for every invalid size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct WorkingPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  WorkingPicture() = default;
  WorkingPicture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4) {}

  bool empty() const { return pixels.empty(); }
  size_t stride() const { return static_cast<size_t>(width) * 4; }
  uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * stride(); }
  const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride(); }
};
