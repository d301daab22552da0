#include "models/resample/band_resample.h"

#include <algorithm>

#include "models/resample/passes.h"
#include "models/resample/row_source.h"
#include "models/resample/weight_cache.h"

BandResampler::BandResampler(const ResamplePlan& plan, ComputePool* pool, int stripe_rows, StripeSink sink)
    : plan_(plan), pool_(pool), sink_(std::move(sink)) {
  if (plan.empty()) return;
  const Region& src = plan.source;
  const Region& keep = plan.keep;
  along_x_ = plan.scaled_width != src.width;
  along_y_ = plan.scaled_height != src.height;
  if (along_x_) across_ = CachedWeightTable(src.width, plan.scaled_width, keep.x, keep.width);
  if (along_y_) down_ = CachedWeightTable(src.height, plan.scaled_height, keep.y, keep.height);
  const int64_t rows = sink_ && stripe_rows > 0 ? std::min<int64_t>(stripe_rows, keep.height) : keep.height;
  out_ = WorkingPicture(static_cast<int>(keep.width), static_cast<int>(rows));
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
      Stripes(a - keep.y, b - keep.y, [&](int64_t at, int64_t row, int64_t count) {
        HorizontalPass(source, keep.y + row, *across_, {out_, at, count}, pool_);
      });
  } else if (along_y_) {
    // (TakesBands: the whole picture, as one band.)
    // (A pass along y fills whole stripes: out_'s rows from its first.)
    Stripes(0, keep.height, [&](int64_t, int64_t row, int64_t) {
      VerticalPass(source, 0, keep.x, *down_, out_, pool_, nullptr, row);
    });
  } else if (within(keep.y, keep.y + keep.height, a, b)) {
    Stripes(a - keep.y, b - keep.y, [&](int64_t at, int64_t row, int64_t count) {
      CopyPass(source, keep.x, keep.y + row, out_, pool_, at, count);
    });
  }
}

void BandResampler::Stripes(int64_t row, int64_t end,
                            const std::function<void(int64_t, int64_t, int64_t)>& fill) {
  if (!sink_) {
    fill(row, row, end - row);
    return;
  }
  const int64_t total = plan_.keep.height;
  while (row < end) {
    const int64_t at = row - stripe_first_;
    // The last stripe may be shorter: the passes fill out_'s rows to its height.
    const int64_t stripe = std::min<int64_t>(out_.height, total - stripe_first_);
    if (out_.height > stripe) out_.height = static_cast<int>(stripe);
    const int64_t count = std::min(end - row, stripe - at);
    fill(at, row, count);
    row += count;
    if (at + count == stripe) {
      sink_(out_, static_cast<int>(stripe));
      stripe_first_ += stripe;
    }
  }
}

WorkingPicture BandResampler::Finish() {
  if (along_x_ && along_y_)
    Stripes(0, plan_.keep.height, [&](int64_t, int64_t row, int64_t) {
      VerticalPass(RowSource(mid_), down_->lo, 0, *down_, out_, pool_, &opaque_rows_, row);
    });
  mid_ = {};
  if (sink_) return {};
  return std::move(out_);
}
