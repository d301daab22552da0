// The still-picture path of ToWebP: the operation chosen by width, height and fit, then the encoding.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "models/picture/picture.h"
#include "models/resample/resample_plan.h"
#include "platform/core/result.h"

class ComputePool;

// The resampling plan for a request (after the gif branch): both sizes and no fit mean "cover"; no sizes
// and no fit encode the picture unchanged; otherwise the fit word, compared exactly, picks fill,
// fit-inside or (any other word) resize.
struct StillOperation {
  bool unchanged = false;
  ResamplePlan plan;
};
StillOperation ChooseStillOperation(int64_t src_w, int64_t src_h, int64_t width, int64_t height,
                                    std::string_view fit);

// What the conversion of a src_w x src_h picture allocates besides the picture itself, from the plan alone:
// the resampler's intermediate (the kept columns of every source row it reads) and result, and the
// encoder's working copy and output (counted as twice the result). 0 when the plan is empty.
uint64_t StillConversionBytes(int64_t src_w, int64_t src_h, int64_t width, int64_t height,
                              std::string_view fit);

// Resamples (spread over `pool`, null for the calling thread alone) and encodes. A null picture (a failed
// load) or an empty result is the bad-arguments error.
Result<std::vector<uint8_t>> ConvertStill(const Picture* picture, int64_t width, int64_t height,
                                          std::string_view fit, ComputePool* pool);
