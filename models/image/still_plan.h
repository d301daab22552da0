// One still request's decisions, made once when its source's size is known (from the header before the
// decode, or from the decoded picture) and handed to every stage that acts on them: the operation and its
// sizes, whether the decoder gives bands, the memory reserved for the decode and the conversion, and the
// work's cost class.
#pragma once

#include <cstdint>

#include "models/image/decode/picture_header.h"
#include "models/image/fit.h"
#include "models/resample/resample_plan.h"
#include "platform/core/cost_class.h"

// What a request asks of a still picture: the query's sizes (0: not given; a negative one is passed on and
// ends in an empty picture) and its fit.
struct StillRequest {
  int64_t width = 0;
  int64_t height = 0;
  Fit fit = Fit::kNone;
};

// The resampling plan for a request (after the gif branch): both sizes and no fit mean fill ("cover"); no
// sizes and no fit encode the picture unchanged; one size and no fit is a resize; otherwise the fit's own.
struct StillOperation {
  bool unchanged = false;
  ResamplePlan plan;
};
StillOperation ChooseStillOperation(int64_t src_w, int64_t src_h, int64_t width, int64_t height, Fit fit);

// Whether the decoder is asked for bands, as the reservation counts them: not at its own size (an RGBA
// picture is then encoded whole, and a header does not tell the kind the decoder gives), nor for a plan
// along y alone (its taps reach across bands).
bool StillTakesBands(const StillOperation& op);

struct StillPlan {
  StillPlan() = default;
  // The plan before the source's size is known.
  explicit StillPlan(const StillRequest& r) : request(r) {}

  StillRequest request;
  // The source's size the rest was decided for; -1 before it is known (no readable header): the conversion
  // then plans when the decoder tells the size.
  int64_t source_width = -1;
  int64_t source_height = -1;
  StillOperation op;
  bool takes_bands = false;  // StillTakesBands(op)
  CostClass cost = CostClass::kSmall;
  // Made from a header: the decoder's band (or its whole decode) and the conversion's buffers, reserved
  // together before anything is decoded. 0 otherwise.
  uint64_t reserve_bytes = 0;

  bool IsFor(int64_t width, int64_t height) const { return source_width == width && source_height == height; }
};

// For a picture of this size (decoded, or told by its decoder): nothing left to reserve.
StillPlan PlanStill(const StillRequest& request, int64_t source_width, int64_t source_height);
// From the source's header, before the decode: with what to reserve for it.
StillPlan PlanStill(const StillRequest& request, const PictureHeader& header);
