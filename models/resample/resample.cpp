#include "models/resample/resample.h"

#include <cstdint>
#include <vector>

#include "models/resample/passes.h"
#include "models/resample/weight_cache.h"

WorkingPicture Resample(const Picture& picture, const ResamplePlan& plan, ComputePool* pool) {
  if (plan.empty()) return {};
  const Region& src = plan.source;
  const Region& keep = plan.keep;
  const RowSource source(picture, src);
  WorkingPicture out(static_cast<int>(keep.width), static_cast<int>(keep.height));
  const bool along_x = plan.scaled_width != src.width;
  const bool along_y = plan.scaled_height != src.height;
  if (along_x && along_y) {
    // Horizontal first, to an intermediate of the kept columns and of the source rows that the vertical
    // taps of the kept rows read.
    const auto down = CachedWeightTable(src.height, plan.scaled_height, keep.y, keep.height);
    const auto across = CachedWeightTable(src.width, plan.scaled_width, keep.x, keep.width);
    WorkingPicture mid(static_cast<int>(keep.width), static_cast<int>(down->hi - down->lo));
    std::vector<uint8_t> opaque_rows;
    HorizontalPass(source, down->lo, *across, mid, pool, &opaque_rows);
    VerticalPass(RowSource(mid), down->lo, 0, *down, out, pool, &opaque_rows);
  } else if (along_x) {
    HorizontalPass(source, keep.y, *CachedWeightTable(src.width, plan.scaled_width, keep.x, keep.width), out,
                   pool);
  } else if (along_y) {
    VerticalPass(source, 0, keep.x, *CachedWeightTable(src.height, plan.scaled_height, keep.y, keep.height),
                 out, pool);
  } else {
    CopyPass(source, keep.x, keep.y, out, pool);
  }
  return out;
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
