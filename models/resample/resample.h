// Resize, fit-inside, fill (centre crop) and copy of a decoded picture into a new working picture, with the
// Lanczos-3 filter and alpha-weighted sums, bit-exact to the rules of the size table and the passes.
//
// Each operation is a plan (resample_plan.h: the result size, known before any pixel is touched) and its
// execution. Passes are spread over `pool` (null: the calling thread alone); the caller works too.
// Invalid sizes give an empty picture; nothing here fails.
#pragma once

#include <cstdint>

#include "models/picture/picture.h"
#include "models/resample/resample_plan.h"
#include "models/resample/working_picture.h"

class ComputePool;

// Executes a plan made for this picture's size. The result must be allocatable: callers that take sizes
// from outside check plan.width() and plan.height() first.
WorkingPicture Resample(const Picture& picture, const ResamplePlan& plan, ComputePool* pool);

WorkingPicture Resize(const Picture& picture, int64_t w, int64_t h, ComputePool* pool);
WorkingPicture FitInside(const Picture& picture, int64_t w, int64_t h, ComputePool* pool);
WorkingPicture Fill(const Picture& picture, int64_t w, int64_t h, ComputePool* pool);
WorkingPicture Copy(const Picture& picture, ComputePool* pool);
