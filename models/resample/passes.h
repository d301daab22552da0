// The one-dimensional passes and the copy, each spread over the compute pool by destination rows.
#pragma once

#include <cstdint>

#include "models/resample/row_source.h"
#include "models/resample/weight_table.h"
#include "models/resample/working_picture.h"

class ComputePool;

// Output row i is source row rows_first + i resampled along x by `table` (its destination columns).
void HorizontalPass(const RowSource& source, int64_t rows_first, const WeightTable& table,
                    WorkingPicture& out, ComputePool* pool);

// Output row i is destination row table.first + i of a pass along y over source columns cols_first ..
// cols_first + out.width - 1. Computed row by row: each tap adds a whole source row, in tap order.
void VerticalPass(const RowSource& source, int64_t cols_first, const WeightTable& table, WorkingPicture& out,
                  ComputePool* pool);

// out = the source's region at (x, y) of out's size.
void CopyPass(const RowSource& source, int64_t x, int64_t y, WorkingPicture& out, ComputePool* pool);
