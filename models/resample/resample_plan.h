// The size rules of resize, fit-inside and fill, worked out before any pixel is touched: which region of
// the source is read, the size it is scaled to, and which part of the scaled picture is kept. Knowing the
// result size first lets the caller refuse sizes the encoder cannot take without allocating them.
#pragma once

#include <cstdint>

struct Region {
  int64_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Region&, const Region&) = default;
};

struct ResamplePlan {
  Region source;             // the part of the source picture that is read (the crop of fill, or all)
  int64_t scaled_width = 0;  // the size that region is resampled to
  int64_t scaled_height = 0;
  Region keep;  // the part of the scaled picture that is the result (all of it, or a crop)

  bool empty() const { return keep.width <= 0 || keep.height <= 0; }
  int64_t width() const { return empty() ? 0 : keep.width; }
  int64_t height() const { return empty() ? 0 : keep.height; }
  friend bool operator==(const ResamplePlan&, const ResamplePlan&) = default;
};

// Sizes computed from huge requests saturate here; they are far beyond what any caller can encode.
inline constexpr int64_t kLargestPlannedSide = int64_t{1} << 40;

ResamplePlan PlanResize(int64_t src_w, int64_t src_h, int64_t w, int64_t h);
ResamplePlan PlanFitInside(int64_t src_w, int64_t src_h, int64_t w, int64_t h);
ResamplePlan PlanFill(int64_t src_w, int64_t src_h, int64_t w, int64_t h);
ResamplePlan PlanCopy(int64_t src_w, int64_t src_h);

// The centred crop of a W x H picture to cw x ch, intersected with the picture.
Region CentredCrop(int64_t W, int64_t H, int64_t cw, int64_t ch);
