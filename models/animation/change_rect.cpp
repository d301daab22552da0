/*
 * Compares a frame with the canvas beneath it, pixel word by pixel word, to find what must be
 * redrawn and whether blending can do it. All coordinates are canvas coordinates except the packed
 * output of MakeUnchangedTransparent.
 */
#include "models/animation/change_rect.h"

namespace {

bool ColumnUnchanged(const BaseCanvas& base, const ArgbImage& frame, int x, int top, int height) {
  for (int y = top; y < top + height; ++y) {
    if (base.At(x, y) != frame.At(x, y)) return false;
  }
  return true;
}

bool RowUnchanged(const BaseCanvas& base, const ArgbImage& frame, int y, int left, int width) {
  for (int x = left; x < left + width; ++x) {
    if (base.At(x, y) != frame.At(x, y)) return false;
  }
  return true;
}

}  // namespace

Rect ChangeRect(const BaseCanvas& base, const ArgbImage& frame, Rect r) {
  // The order matters: each side is trimmed against what the earlier ones left.
  while (r.width > 0 && ColumnUnchanged(base, frame, r.left, r.top, r.height)) {
    ++r.left;
    --r.width;
  }
  while (r.width > 0 && ColumnUnchanged(base, frame, r.left + r.width - 1, r.top, r.height)) --r.width;
  // Identical images have already shrunk to width 0 here, and rows without columns would all count
  // as unchanged.
  if (r.width > 0) {
    while (r.height > 0 && RowUnchanged(base, frame, r.top, r.left, r.width)) {
      ++r.top;
      --r.height;
    }
    while (r.height > 0 && RowUnchanged(base, frame, r.top + r.height - 1, r.left, r.width)) --r.height;
  }
  // Drops leftover offsets, so each empty result compares equal to Rect{}.
  return IsEmpty(r) ? Rect{} : r;
}

Rect SnapToEvenOffsets(Rect rect) {
  // The sizes read the odd bit before it is cleared: left 5, width 10 becomes left 4, width 11,
  // and the right edge stays at 15.
  rect.width += rect.left & 1;
  rect.height += rect.top & 1;
  rect.left &= ~1;
  rect.top &= ~1;
  return rect;
}

bool CanBlend(const BaseCanvas& base, const ArgbImage& frame, const Rect& rect) {
  for (int y = rect.top; y < rect.top + rect.height; ++y) {
    for (int x = rect.left; x < rect.left + rect.width; ++x) {
      const uint32_t pixel = frame.At(x, y);
      // Partly transparent pixels must match as well, as blending would mix them with the base.
      if ((pixel >> 24) != 0xFF && pixel != base.At(x, y)) return false;
    }
  }
  return true;
}

void MakeUnchangedTransparent(const BaseCanvas& base, const Rect& rect, uint32_t* out) {
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      uint32_t& pixel = out[static_cast<size_t>(y) * rect.width + x];
      if (pixel != kTransparent && pixel == base.At(rect.left + x, rect.top + y)) pixel = kTransparent;
    }
  }
}
