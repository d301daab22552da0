// The frames of a GIF counted from its block structure alone, before its conversion is admitted: what the
// conversion will cost is known from the walk, and no image data is decoded for it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

struct GifFrameWalk {
  // The canvas the conversion composes onto: the logical screen, or the first image's size when the
  // screen has no area.
  int canvas_width = 0;
  int canvas_height = 0;
  uint64_t frames = 0;  // images the conversion reads

  uint64_t CanvasPixels() const {
    return static_cast<uint64_t>(canvas_width) * static_cast<uint64_t>(canvas_height);
  }
};

// Walks the records with giflib as the conversion reads them, skipping each image's data sub-blocks
// unread. It stops where the conversion stops reading: at the trailer, at a record giflib refuses
// (truncated or malformed input) and at an image the conversion refuses before decoding it (no area, or
// not inside the canvas); what was counted up to there is the answer. Time is linear in the bytes walked,
// memory constant (giflib's one descriptor). With `enough`, it stops once it has counted that many frames
// (the caller needs to know no more), so its time is bounded by those frames' bytes, not the input's.
// Null when giflib does not open the input at all.
std::optional<GifFrameWalk> WalkGifFrames(std::span<const uint8_t> gif,
                                          uint64_t enough = std::numeric_limits<uint64_t>::max());
