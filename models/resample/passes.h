// The one-dimensional passes and the copy, each spread over the compute pool by destination rows.
#pragma once

#include <cstdint>
#include <vector>

#include "models/resample/row_source.h"
#include "models/resample/weight_table.h"
#include "models/resample/working_picture.h"

class ComputePool;

// Where a horizontal pass writes: rows first .. first + count - 1 of `picture` (count -1: to its end). When
// `opaque` is given (one flag per row of picture), the flags of those rows are set: 1 when fully opaque.
struct HorizontalOut {
  WorkingPicture& picture;
  int64_t first = 0;
  int64_t count = -1;
  std::vector<uint8_t>* opaque = nullptr;
};

// Output row out.first + i is source row rows_first + i resampled along x by `table` (its destination
// columns).
void HorizontalPass(const RowSource& source, int64_t rows_first, const WeightTable& table,
                    const HorizontalOut& out, ComputePool* pool);

// Output row i is destination row table.first + out_first + i of a pass along y; table's source index s is
// source row s - rows_first, read over columns cols_first .. cols_first + out.width - 1. Computed a few
// destination rows at a time, each pixel's taps in order (so a pass in stripes of rows, out_first apart,
// gives the rows of the whole pass). `opaque_rows` (optional) flags the source rows known to be fully opaque.
void VerticalPass(const RowSource& source, int64_t rows_first, int64_t cols_first, const WeightTable& table,
                  WorkingPicture& out, ComputePool* pool, const std::vector<uint8_t>* opaque_rows = nullptr,
                  int64_t out_first = 0);

// Rows out_first .. out_first + out_rows - 1 of out (-1: the rest) = the source's rows y .. at column x.
void CopyPass(const RowSource& source, int64_t x, int64_t y, WorkingPicture& out, ComputePool* pool,
              int64_t out_first = 0, int64_t out_rows = -1);
