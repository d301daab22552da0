// A resampling plan executed on a picture that arrives band by band (band_sink.h): each band's rows go
// through the horizontal pass (or the copy) as they come, into the pass's output, and the vertical pass
// runs once the last band is in. The result is the one Resample gives for the whole picture.
//
//   BandResampler r(plan, pool);            // plan made for the picture's size
//   ... r.Take(band, first, rows) for every band, top to bottom ...
//   WorkingPicture out = r.Finish();
//
// Given a stripe sink, the result is never held whole: its rows go to the sink in stripes, top to bottom,
// as they are made (those of a pass along x as the bands come, those of a pass along y in Finish).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "models/picture/picture.h"
#include "models/resample/resample_plan.h"
#include "models/resample/weight_table.h"
#include "models/resample/working_picture.h"

class ComputePool;

class BandResampler {
 public:
  // Rows 0 .. rows - 1 of `stripe` are the result's next rows.
  using StripeSink = std::function<void(const WorkingPicture& stripe, int rows)>;

  // The result (or a stripe of stripe_rows of it; and, for a plan that resamples both ways, the horizontal
  // pass's output) is allocated here: callers that take sizes from outside check plan.width() and
  // plan.height() first. stripe_rows, when the sink is given: a multiple of 2 (every stripe but the last
  // has that many rows).
  BandResampler(const ResamplePlan& plan, ComputePool* pool, int stripe_rows = 0, StripeSink sink = {});

  // Whether bands can be taken: a plan that resamples along y alone needs the whole picture as one band
  // (its taps reach across bands).
  static bool TakesBands(const ResamplePlan& plan);
  bool TakesBands() const { return TakesBands(plan_); }

  // Rows first .. first + rows - 1 of the picture, as rows 0 .. rows - 1 of `band`.
  void Take(const Picture& band, int first, int rows);

  // The result, once every band is taken (empty with a stripe sink: the last stripes went to it).
  WorkingPicture Finish();

 private:
  // Result rows [row, end) from `fill(stripe_row, first_row, count)`, which writes result rows first_row ..
  // first_row + count - 1 into rows stripe_row .. of out_, each full stripe sent on.
  void Stripes(int64_t row, int64_t end, const std::function<void(int64_t, int64_t, int64_t)>& fill);

  ResamplePlan plan_;
  ComputePool* pool_;
  bool along_x_ = false, along_y_ = false;
  std::shared_ptr<const WeightTable> down_, across_;
  WorkingPicture mid_;  // both ways: the kept columns of the source rows the vertical taps read
  std::vector<uint8_t> opaque_rows_;
  WorkingPicture out_;  // the result, or with a sink the stripe being filled
  StripeSink sink_;
  int64_t stripe_first_ = 0;  // with a sink: the result row that out_'s row 0 is
};
