// The rectangle arithmetic of libwebp's animation encoder (1.2.x), reproduced so that the parallel
// assembler picks exactly the sub-frames WebPAnimEncoder picks: the change rectangle against the canvas a
// frame is drawn over, snapping to even offsets, and the lossless blending test and its transparency.
#pragma once

#include <cstdint>

#include "models/animation/argb_canvas.h"
#include "models/animation/argb_image.h"

// The canvas a frame is drawn over: the previous canvas (null: fully transparent) with `cleared` (if not
// empty) disposed to transparent.
struct BaseCanvas {
  const ArgbImage* previous = nullptr;
  Rect cleared;

  uint32_t At(int x, int y) const {
    if (previous == nullptr) return kTransparent;
    if (x >= cleared.left && x < cleared.left + cleared.width && y >= cleared.top &&
        y < cleared.top + cleared.height) {
      return kTransparent;
    }
    return previous->At(x, y);
  }
};

inline bool IsEmpty(const Rect& rect) { return rect.width == 0 || rect.height == 0; }
inline uint64_t Area(const Rect& rect) { return uint64_t{static_cast<uint32_t>(rect.width)} * rect.height; }
inline Rect FullRect(const ArgbImage& image) { return Rect{0, 0, image.width, image.height}; }

// Shrinks `rect` past the columns (left, then right) and rows (top, then bottom) in which `frame` equals
// `base` exactly; all zero when nothing differs.
Rect ChangeRect(const BaseCanvas& base, const ArgbImage& frame, Rect rect);

// Moves odd offsets one pixel up/left and grows the rectangle to keep its far edges.
Rect SnapToEvenOffsets(Rect rect);

// Whether drawing `rect` of `frame` with alpha blending over `base` can reproduce `frame`: every pixel that
// is not opaque in `frame` must already be what `base` holds.
bool CanBlend(const BaseCanvas& base, const ArgbImage& frame, const Rect& rect);

// Makes every pixel of `out` (the pixels of `rect`, rows packed) that equals the pixel of `base` beneath it
// transparent, unless it is transparent already.
void MakeUnchangedTransparent(const BaseCanvas& base, const Rect& rect, uint32_t* out);
