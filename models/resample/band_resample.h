// A resampling plan executed on a picture that arrives band by band (band_sink.h): each band's rows go
// through the horizontal pass (or the copy) as they come, into the pass's output, and the vertical pass
// runs once the last band is in. The result is the one Resample gives for the whole picture.
//
//   BandResampler r(plan, pool);            // plan made for the picture's size
//   ... r.Take(band, first, rows) for every band, top to bottom ...
//   WorkingPicture out = r.Finish();
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "models/picture/picture.h"
#include "models/resample/resample_plan.h"
#include "models/resample/weight_table.h"
#include "models/resample/working_picture.h"

class ComputePool;

class BandResampler {
 public:
  // The result (and, for a plan that resamples both ways, the horizontal pass's output) is allocated here:
  // callers that take sizes from outside check plan.width() and plan.height() first.
  BandResampler(const ResamplePlan& plan, ComputePool* pool);

  // Whether bands can be taken: a plan that resamples along y alone needs the whole picture as one band
  // (its taps reach across bands).
  static bool TakesBands(const ResamplePlan& plan);
  bool TakesBands() const { return TakesBands(plan_); }

  // Rows first .. first + rows - 1 of the picture, as rows 0 .. rows - 1 of `band`.
  void Take(const Picture& band, int first, int rows);

  // The result, once every band is taken.
  WorkingPicture Finish();

 private:
  ResamplePlan plan_;
  ComputePool* pool_;
  bool along_x_ = false, along_y_ = false;
  std::shared_ptr<const WeightTable> down_, across_;
  WorkingPicture mid_;  // both ways: the kept columns of the source rows the vertical taps read
  std::vector<uint8_t> opaque_rows_;
  WorkingPicture out_;
};
