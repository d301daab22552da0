/*
 * Executes a plan by feeding all rows of the picture to a BandResampler as one band; the four
 * named operations differ only in the plan they build from the picture's size.
 */
#include "models/resample/resample.h"

#include "models/resample/band_resample.h"

WorkingPicture Resample(const Picture& picture, const ResamplePlan& plan, ComputePool* pool) {
  // Sizes the planner refused end here, before a resampler is built.
  if (plan.empty()) return {};
  BandResampler whole(plan, pool);
  whole.Take(picture, 0, picture.height());
  return whole.Finish();
}

WorkingPicture Resize(const Picture& p, int64_t w, int64_t h, ComputePool* pool) {
  return Resample(p, PlanResize(p.width(), p.height(), w, h), pool);
}
WorkingPicture FitInside(const Picture& p, int64_t w, int64_t h, ComputePool* pool) {
  return Resample(p, PlanFitInside(p.width(), p.height(), w, h), pool);
}
WorkingPicture Fill(const Picture& p, int64_t w, int64_t h, ComputePool* pool) {
  return Resample(p, PlanFill(p.width(), p.height(), w, h), pool);
}
WorkingPicture Copy(const Picture& p, ComputePool* pool) {
  return Resample(p, PlanCopy(p.width(), p.height()), pool);
}
