#include "models/resample/passes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "models/resample/kernels.h"
#include "models/resample/parallel_for.h"

namespace {

// Whether opaque input rows give opaque output rows: every alpha sum of the table rounds to 255.
bool OpaqueStaysOpaque(const WeightTable& t) {
  for (const double a : t.opaque_alpha)
    if (!(std::trunc(a + 0.5) >= 255)) return false;
  return true;
}

// Columns a vertical pass reads at once from a source that must be converted: the converted rows of one
// strip stay within a few hundred kilobytes however many taps there are.
int64_t StripWidth(int64_t taps, int64_t width) {
  return std::min(width, std::max<int64_t>(8, (int64_t{1} << 18) / (4 * taps) / 8 * 8));
}

double* AlignedToLine(double* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  return p + ((64 - at % 64) % 64) / sizeof(double);
}

}  // namespace

void HorizontalPass(const RowSource& source, int64_t rows_first, const WeightTable& table,
                    WorkingPicture& out, ComputePool* pool, std::vector<uint8_t>* opaque_rows) {
  const int64_t n = table.hi - table.lo;
  const int64_t groups = (out.height + kRowGroup - 1) / kRowGroup;
  const bool stays_opaque = OpaqueStaysOpaque(table);
  if (opaque_rows) opaque_rows->assign(static_cast<size_t>(out.height), 0);
  ParallelFor(pool, groups, [&](IndexQueue& queue) {
    std::vector<uint8_t> scan(static_cast<size_t>(kRowGroup * 4 * n)), spare(out.stride());
    // Aligned to a cache line, so that no vector load of it straddles two lines.
    std::vector<double> storage(static_cast<size_t>(4 * kRowGroup * n + 8));
    double* const buf = AlignedToLine(storage.data());
    int64_t begin, end;
    while (queue.Next(begin, end)) {
      for (int64_t g = begin; g < end; ++g) {
        const int64_t y = g * kRowGroup, m = std::min<int64_t>(kRowGroup, out.height - y);
        const uint8_t* rows[kRowGroup];
        uint8_t* outs[kRowGroup];
        // A short last group repeats its first row into a spare output row.
        for (int j = 0; j < kRowGroup; ++j) {
          rows[j] = j < m ? source.Row(rows_first + y + j, table.lo, n, scan.data() + 4 * n * j) : rows[0];
          outs[j] = j < m ? out.row(static_cast<int>(y + j)) : spare.data();
        }
        const bool opaque = source.AlwaysOpaque() || RowsOpaque(rows, n);
        RowsToDoubles(rows, n, opaque ? 3 : 4, buf);
        HorizontalRows(buf, opaque, table, outs);
        if (opaque_rows)
          for (int j = 0; j < m; ++j)
            (*opaque_rows)[static_cast<size_t>(y + j)] =
                (opaque && stays_opaque) || PixelsOpaque(outs[j], out.width) ? 1 : 0;
      }
    }
  });
}

void VerticalPass(const RowSource& source, int64_t rows_first, int64_t cols_first, const WeightTable& table,
                  WorkingPicture& out, ComputePool* pool, const std::vector<uint8_t>* opaque_rows) {
  const int64_t n = out.width;
  const int64_t strip = source.InPlace() ? n : StripWidth(table.taps, n);
  ParallelFor(pool, out.height, [&](IndexQueue& queue) {
    std::vector<uint8_t> scan(source.InPlace() ? 0 : static_cast<size_t>(4 * strip * table.taps));
    std::vector<const uint8_t*> rows(static_cast<size_t>(table.taps));
    std::vector<int64_t> ys(static_cast<size_t>(table.taps));
    std::vector<double> w(static_cast<size_t>(table.taps)), w255(static_cast<size_t>(table.taps));
    int64_t begin, end;
    while (queue.Next(begin, end)) {
      for (int64_t i = begin; i < end; ++i) {
        // The taps that weigh anything, in order: a left-out tap or padding adds nothing.
        int64_t taps = 0;
        bool known_opaque = opaque_rows != nullptr || source.AlwaysOpaque();
        for (int64_t k = 0; k < table.taps; ++k) {
          const size_t slot = static_cast<size_t>(i * table.taps + k);
          if (table.weights[slot] == 0) continue;
          ys[taps] = table.start[i] + k - rows_first;
          w[taps] = table.weights[slot];
          w255[taps] = table.weights255[slot];
          if (known_opaque && opaque_rows) known_opaque = (*opaque_rows)[static_cast<size_t>(ys[taps])] != 0;
          ++taps;
        }
        uint8_t* dst = out.row(static_cast<int>(i));
        for (int64_t x = 0; x < n; x += strip) {
          const int64_t count = std::min(strip, n - x);
          bool opaque = known_opaque;
          for (int64_t k = 0; k < taps; ++k) {
            rows[k] = source.Row(ys[k], cols_first + x, count, scan.data() + 4 * strip * k);
            if (!known_opaque) opaque = (k == 0 || opaque) && PixelsOpaque(rows[k], count);
          }
          VerticalRow(rows.data(), opaque ? w255.data() : w.data(), taps, opaque && taps > 0,
                      table.opaque_alpha[static_cast<size_t>(i)], count, dst + 4 * x);
        }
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
