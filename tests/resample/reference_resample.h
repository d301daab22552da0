// A plain, slow, obviously-correct version of the resampling rules, written straight from them: pixels
// read one at a time by the working-form table, every pass over the whole picture, crops taken afterwards.
// The fast resampler must match it byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "models/picture/picture.h"

struct RefPicture {
  int64_t width = 0, height = 0;
  std::vector<Rgba8> pixels;
  Rgba8& at(int64_t x, int64_t y) { return pixels[y * width + x]; }
  const Rgba8& at(int64_t x, int64_t y) const { return pixels[y * width + x]; }
};

Rgba8 RefWorkingPixel(const Picture& p, int x, int y);

RefPicture RefCopy(const Picture& p);
RefPicture RefResize(const Picture& p, int64_t w, int64_t h);
RefPicture RefFitInside(const Picture& p, int64_t w, int64_t h);
RefPicture RefFill(const Picture& p, int64_t w, int64_t h);
