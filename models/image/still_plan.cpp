#include "models/image/still_plan.h"

#include "models/image/decode/decode.h"
#include "models/image/still_convert.h"
#include "models/image/work_cost.h"
#include "models/resample/band_resample.h"

StillOperation ChooseStillOperation(int64_t src_w, int64_t src_h, int64_t width, int64_t height, Fit fit) {
  if (fit == Fit::kNone) {
    // No word: both sizes crop as "cover" does, no size keeps the picture as it is, one size resizes.
    if (width == 0 && height == 0) return {true, PlanCopy(src_w, src_h)};
    fit = width != 0 && height != 0 ? Fit::kFill : Fit::kResize;
  }
  switch (fit) {
    case Fit::kFill:
      return {false, PlanFill(src_w, src_h, width, height)};
    case Fit::kFitInside:
      return {false, PlanFitInside(src_w, src_h, width, height)};
    case Fit::kNone:
    case Fit::kResize:
      break;
  }
  return {false, PlanResize(src_w, src_h, width, height)};
}

bool StillTakesBands(const StillOperation& op) { return !op.unchanged && BandResampler::TakesBands(op.plan); }

StillPlan PlanStill(const StillRequest& request, int64_t source_width, int64_t source_height) {
  StillPlan plan(request);
  plan.source_width = source_width;
  plan.source_height = source_height;
  plan.op = ChooseStillOperation(source_width, source_height, request.width, request.height, request.fit);
  plan.takes_bands = StillTakesBands(plan.op);
  plan.cost = StillCostClass(source_width, source_height, plan.op);
  return plan;
}

StillPlan PlanStill(const StillRequest& request, const PictureHeader& header) {
  StillPlan plan = PlanStill(request, header.width, header.height);
  // The band is reserved at its largest (the size the conversion asks for while pool threads are idle).
  plan.reserve_bytes =
      (plan.takes_bands ? BandedDecodeBytes(header, kStillBandBytesIdle) : header.decode_bytes) +
      StillConversionBytes(plan.op);
  return plan;
}
