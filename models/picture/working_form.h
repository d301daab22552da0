// Reading a decoded picture into the working form: 8-bit straight RGBA, four bytes per pixel. This is the
// resampler's inner loop, so each kind has its own tight loop and the kind is looked at once per call.
//
// Per kind: RGBA8 as stored; 16-bit kinds keep the high byte; premultiplied 8-bit colour becomes
// trunc(c * 255 / a) (0 for a = 0, as stored for a = 255); grey g becomes (g, g, g, 255); YCbCr follows the
// JFIF full-range rule in 16.16 fixed point with the chroma sample covering the pixel; a palette pixel takes
// its table entry; CMYK goes through its 16-bit colour.
#pragma once

#include <cstddef>
#include <cstdint>

#include "models/picture/picture.h"

// Reads `count` pixels of row y, from column x on, into out (4 * count bytes).
void ReadRow(const Picture& picture, int y, int x, int count, uint8_t* out);

// Reads `count` pixels of column x, from row y on, into out (4 * count bytes, top to bottom).
void ReadColumn(const Picture& picture, int x, int y, int count, uint8_t* out);

// Reads the rectangle at (x, y) of width × height into out, whose rows are out_stride bytes apart.
void ReadRect(const Picture& picture, int x, int y, int width, int height, uint8_t* out, size_t out_stride);

// One pixel; for tests and odd accesses, not for loops.
Rgba8 ReadPixel(const Picture& picture, int x, int y);

// The JFIF full-range conversion of one YCbCr sample in 16.16 fixed point.
inline Rgba8 YCbCrToRgba(uint8_t y, uint8_t cb, uint8_t cr) {
  const int32_t yy = int32_t{y} * 65793;
  const int32_t b1 = int32_t{cb} - 128, r1 = int32_t{cr} - 128;
  auto clamp = [](int32_t v) -> uint8_t {
    v >>= 16;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  };
  return {clamp(yy + 91881 * r1), clamp(yy - 22554 * b1 - 46802 * r1), clamp(yy + 116130 * b1), 255};
}
