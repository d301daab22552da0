/*
 * Turns source and requested sizes into a plan: the region to read, the size to scale it to and
 * the part to keep. Plain resizing and copying read and keep everything, while filling crops
 * either the source or the scaled result. Refused sizes give a default plan, which counts as
 * empty.
 */
#include "models/resample/resample_plan.h"

#include <algorithm>
#include <cmath>

namespace {

// A computed size as an integer; saturates rather than overflowing the conversion.
int64_t Side(double v) {
  // Tested before the cast, which is undefined for a double out of range; the negated form also
  // catches NaN.
  if (!(v < static_cast<double>(kLargestPlannedSide))) return kLargestPlannedSide;
  return static_cast<int64_t>(v);
}

ResamplePlan Whole(int64_t src_w, int64_t src_h, int64_t w, int64_t h) {
  return {{0, 0, src_w, src_h}, w, h, {0, 0, w, h}};
}

}  // namespace

Region CentredCrop(int64_t W, int64_t H, int64_t cw, int64_t ch) {
  const int64_t left = (W - cw) / 2, top = (H - ch) / 2;  // integer division rounds toward zero
  // A crop larger than the picture shrinks to it: W = 5, cw = 8 gives left = -1, x0 = 0, x1 = 5.
  const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min(left + cw, W), y1 = std::min(top + ch, H);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

ResamplePlan PlanCopy(int64_t src_w, int64_t src_h) {
  if (src_w <= 0 || src_h <= 0) return {};
  return Whole(src_w, src_h, src_w, src_h);
}

ResamplePlan PlanResize(int64_t src_w, int64_t src_h, int64_t w, int64_t h) {
  if (w < 0 || h < 0 || (w == 0 && h == 0)) return {};
  if (src_w <= 0 || src_h <= 0) return {};
  const double sw = static_cast<double>(src_w), sh = static_cast<double>(src_h);
  // A zero side follows the aspect ratio, rounded to nearest and at least 1: 300 x 200 with h =
  // 100 gives w = 150.
  if (w == 0) w = std::max<int64_t>(1, Side(std::floor(static_cast<double>(h) * sw / sh + 0.5)));
  if (h == 0) h = std::max<int64_t>(1, Side(std::floor(static_cast<double>(w) * sh / sw + 0.5)));
  return Whole(src_w, src_h, w, h);
}

ResamplePlan PlanFitInside(int64_t src_w, int64_t src_h, int64_t w, int64_t h) {
  if (w <= 0 || h <= 0 || src_w <= 0 || src_h <= 0) return {};
  if (src_w <= w && src_h <= h) return PlanCopy(src_w, src_h);
  const double src_aspect = static_cast<double>(src_w) / static_cast<double>(src_h);
  const double box_aspect = static_cast<double>(w) / static_cast<double>(h);
  int64_t new_w, new_h;
  if (src_aspect > box_aspect) {
    new_w = w;
    new_h = Side(std::trunc(static_cast<double>(w) / src_aspect));
  } else {
    new_h = h;
    new_w = Side(std::trunc(static_cast<double>(h) * src_aspect));
  }
  // A very flat or narrow source can truncate to a zero side, which PlanResize then derives
  // itself: 1000 x 1 into 10 x 10 passes h = 0 and gets 1.
  return PlanResize(src_w, src_h, new_w, new_h);
}

ResamplePlan PlanFill(int64_t src_w, int64_t src_h, int64_t w, int64_t h) {
  if (w <= 0 || h <= 0 || src_w <= 0 || src_h <= 0) return {};
  if (w == src_w && h == src_h) return PlanCopy(src_w, src_h);
  const double sw = static_cast<double>(src_w), sh = static_cast<double>(src_h);
  const double dw = static_cast<double>(w), dh = static_cast<double>(h);
  const bool wider = dw / dh > sw / sh;
  if (src_w >= 100 && src_h >= 100) {
    // Crop first, so that only the kept region is filtered.
    const int64_t cw = wider ? src_w : Side(std::trunc(std::max(1.0, sh * dw / dh) + 0.5));
    // 400 x 300 into 200 x 100 keeps the full width and 200 rows, starting at row 50.
    const int64_t ch = wider ? Side(std::trunc(std::max(1.0, sw * dh / dw) + 0.5)) : src_h;
    const Region crop = CentredCrop(src_w, src_h, cw, ch);
    return {crop, w, h, {0, 0, w, h}};
  }
  // A side under 100: resize, then crop. Only the kept part of the resized picture is ever computed.
  const ResamplePlan scaled = wider ? PlanResize(src_w, src_h, w, 0) : PlanResize(src_w, src_h, 0, h);
  ResamplePlan plan = scaled;
  // 50 x 80 into 100 x 100 scales to 100 x 160 and keeps 100 rows from row 30.
  plan.keep = CentredCrop(scaled.scaled_width, scaled.scaled_height, w, h);
  return plan;
}
