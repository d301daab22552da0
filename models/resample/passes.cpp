#include "models/resample/passes.h"

#include <cstring>
#include <vector>

#include "models/resample/kernels.h"
#include "models/resample/parallel_for.h"

void HorizontalPass(const RowSource& source, int64_t rows_first, const WeightTable& table,
                    WorkingPicture& out, ComputePool* pool) {
  const int64_t n = table.hi - table.lo;
  ParallelFor(pool, out.height, [&](IndexQueue& queue) {
    std::vector<uint8_t> scan(4 * n);
    std::vector<double> rgb1(4 * n), alpha(n);
    int64_t begin, end;
    while (queue.Next(begin, end)) {
      for (int64_t i = begin; i < end; ++i) {
        const uint8_t* px = source.Row(rows_first + i, table.lo, n, scan.data());
        const bool opaque = ToDoubles(px, n, rgb1.data(), alpha.data());
        HorizontalRow(rgb1.data(), alpha.data(), opaque, table, out.row(static_cast<int>(i)));
      }
    }
  });
}

void VerticalPass(const RowSource& source, int64_t cols_first, const WeightTable& table, WorkingPicture& out,
                  ComputePool* pool) {
  const int64_t n = out.width;
  ParallelFor(pool, out.height, [&](IndexQueue& queue) {
    std::vector<uint8_t> scan(4 * n);
    std::vector<double> acc(4 * n);
    int64_t begin, end;
    while (queue.Next(begin, end)) {
      for (int64_t i = begin; i < end; ++i) {
        std::memset(acc.data(), 0, acc.size() * sizeof(double));
        const double* w = table.weights.data() + i * table.taps;
        for (int64_t k = 0; k < table.taps; ++k) {
          if (w[k] == 0) continue;  // a left-out tap or padding: adds nothing
          AccumulateRow(source.Row(table.start[i] + k, cols_first, n, scan.data()), n, w[k], acc.data());
        }
        FinishRow(acc.data(), n, out.row(static_cast<int>(i)));
      }
    }
  });
}

void CopyPass(const RowSource& source, int64_t x, int64_t y, WorkingPicture& out, ComputePool* pool) {
  ParallelFor(pool, out.height, [&](IndexQueue& queue) {
    int64_t begin, end;
    while (queue.Next(begin, end)) {
      for (int64_t i = begin; i < end; ++i) {
        uint8_t* dst = out.row(static_cast<int>(i));
        const uint8_t* px = source.Row(y + i, x, out.width, dst);
        if (px != dst) std::memcpy(dst, px, out.stride());
      }
    }
  });
}
