/*
 * Clears, overlays and copies rectangles of ARGB pictures in place. The pictures share one
 * coordinate system, so a single Rect addresses both source and destination, and nothing here
 * checks bounds.
 */
#include "models/animation/argb_canvas.h"

#include <algorithm>

#include "models/animation/webp_copy.h"

namespace {

uint32_t* Row(WebPPicture& picture, const Rect& rect, int y) {
  // argb_stride counts pixels, not bytes, and y is relative to the rectangle's top.
  return picture.argb + static_cast<size_t>(rect.top + y) * picture.argb_stride + rect.left;
}
const uint32_t* Row(const WebPPicture& picture, const Rect& rect, int y) {
  return picture.argb + static_cast<size_t>(rect.top + y) * picture.argb_stride + rect.left;
}

}  // namespace

void ClearRect(WebPPicture& picture, const Rect& rect) {
  for (int y = 0; y < rect.height; ++y) std::fill_n(Row(picture, rect, y), rect.width, kTransparent);
}

void BlendRect(const WebPPicture& frame, WebPPicture& canvas, const Rect& rect) {
  for (int y = 0; y < rect.height; ++y) {
    const uint32_t* src = Row(frame, rect, y);
    uint32_t* dst = Row(canvas, rect, y);
    for (int x = 0; x < rect.width; ++x) {
      // Any non-zero alpha replaces the whole word; colours are never mixed.
      if ((src[x] >> 24) != 0) dst[x] = src[x];
    }
  }
}

void CopyRect(const WebPPicture& from, WebPPicture& to, const Rect& rect) {
  // The plane copy works in bytes, hence the factor 4 on strides and width.
  WebPCopyPlane(reinterpret_cast<const uint8_t*>(Row(from, rect, 0)), from.argb_stride * 4,
                reinterpret_cast<uint8_t*>(Row(to, rect, 0)), to.argb_stride * 4, rect.width * 4,
                rect.height);
}
