#include "models/resample/band_resample.h"

#include <algorithm>

#include "models/resample/passes.h"
#include "models/resample/row_source.h"
#include "models/resample/weight_cache.h"

BandResampler::BandResampler(const ResamplePlan& plan, ComputePool* pool) : plan_(plan), pool_(pool) {
  if (plan.empty()) return;
  const Region& src = plan.source;
  const Region& keep = plan.keep;
  along_x_ = plan.scaled_width != src.width;
  along_y_ = plan.scaled_height != src.height;
  if (along_x_) across_ = CachedWeightTable(src.width, plan.scaled_width, keep.x, keep.width);
  if (along_y_) down_ = CachedWeightTable(src.height, plan.scaled_height, keep.y, keep.height);
  out_ = WorkingPicture(static_cast<int>(keep.width), static_cast<int>(keep.height));
  if (along_x_ && along_y_) {
    // Horizontal first, to an intermediate of the kept columns and of the source rows that the vertical
    // taps of the kept rows read.
    mid_ = WorkingPicture(static_cast<int>(keep.width), static_cast<int>(down_->hi - down_->lo));
    opaque_rows_.assign(static_cast<size_t>(mid_.height), 0);
  }
}

bool BandResampler::TakesBands(const ResamplePlan& plan) {
  return plan.scaled_width != plan.source.width || plan.scaled_height == plan.source.height;
}

void BandResampler::Take(const Picture& band, int first, int rows) {
  if (plan_.empty()) return;
  const Region& src = plan_.source;
  const Region& keep = plan_.keep;
  // The band as the plan's source region, its rows numbered as the region's.
  const RowSource source(band, {src.x, src.y - first, src.width, src.height});
  // The region rows [lo, hi) that the pass reads, within this band.
  auto within = [&](int64_t lo, int64_t hi, int64_t& a, int64_t& b) {
    a = std::max<int64_t>(lo, first - src.y);
    b = std::min<int64_t>(hi, first + rows - src.y);
    return a < b;
  };
  int64_t a = 0, b = 0;
  if (along_x_ && along_y_) {
    if (within(down_->lo, down_->hi, a, b))
      HorizontalPass(source, a, *across_, {mid_, a - down_->lo, b - a, &opaque_rows_}, pool_);
  } else if (along_x_) {
    if (within(keep.y, keep.y + keep.height, a, b))
      HorizontalPass(source, a, *across_, {out_, a - keep.y, b - a}, pool_);
  } else if (along_y_) {
    // (TakesBands: the whole picture, as one band.)
    VerticalPass(source, 0, keep.x, *down_, out_, pool_);
  } else if (within(keep.y, keep.y + keep.height, a, b)) {
    CopyPass(source, keep.x, a, out_, pool_, a - keep.y, b - a);
  }
}

WorkingPicture BandResampler::Finish() {
  if (along_x_ && along_y_) VerticalPass(RowSource(mid_), down_->lo, 0, *down_, out_, pool_, &opaque_rows_);
  mid_ = {};
  return std::move(out_);
}
