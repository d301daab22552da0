#include "models/resample/passes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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
// strip stay within a few hundred kilobytes however many rows a group reads.
int64_t StripWidth(int64_t rows, int64_t width) {
  return std::min(width, std::max<int64_t>(8, (int64_t{1} << 18) / (4 * rows) / 8 * 8));
}

// The doubles a horizontal pass widens for one stretch of destination pixels: most of a first-level cache.
constexpr int64_t kWidenedBytes = 32 << 10;
// Stretches follow one another along room for this many: only when that runs out are the held pixels moved
// to its front. (A move for each stretch cost more than the first-level misses of the longer walk.)
constexpr int64_t kRoomStretches = 8;

double* AlignedToLine(double* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  return p + ((64 - at % 64) % 64) / sizeof(double);
}

}  // namespace

void HorizontalPass(const RowSource& source, int64_t rows_first, const WeightTable& table,
                    WorkingPicture& out, ComputePool* pool, std::vector<uint8_t>* opaque_rows,
                    int64_t out_first, int64_t out_rows) {
  const ResampleKernels& k = Kernels();
  const int group = k.row_group;
  const int64_t n = table.hi - table.lo;
  const int64_t rows_out = out_rows < 0 ? out.height - out_first : out_rows;
  const int64_t groups = (rows_out + group - 1) / group;
  const bool stays_opaque = OpaqueStaysOpaque(table);
  // Windows in order of their starts (as the tables give them) can be widened a stretch at a time.
  const bool ascending = std::is_sorted(table.start.begin(), table.start.end());
  // Sources the kernels convert straight into their doubles are not read into working-form rows first.
  const bool direct = source.WidensDirectly(k);
  ParallelFor(pool, groups, [&](IndexQueue& queue) {
    // Scratch left unset: a band of a picture decoded in bands is a pass of its own, and zeroing buffers
    // sized for whole rows, of which a stretch uses a few kilobytes, would cost more than its resampling.
    auto scan = std::make_unique_for_overwrite<uint8_t[]>(direct ? 0 : static_cast<size_t>(group * 4 * n));
    auto spare = std::make_unique_for_overwrite<uint8_t[]>(out.stride());
    // Aligned to a cache line, so that no vector load of it straddles two lines.
    auto storage = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(4 * group * n + 8));
    double* const buf = AlignedToLine(storage.get());
    int64_t begin, end;
    while (queue.Next(begin, end)) {
      for (int64_t g = begin; g < end; ++g) {
        const int64_t y = g * group, m = std::min<int64_t>(group, rows_out - y);
        const uint8_t* rows[kMaxRowGroup] = {};
        int64_t ys[kMaxRowGroup];
        uint8_t* outs[kMaxRowGroup];
        // A short last group repeats its first row into a spare output row.
        for (int j = 0; j < group; ++j) {
          ys[j] = rows_first + y + (j < m ? j : 0);
          if (!direct) rows[j] = j < m ? source.Row(ys[j], table.lo, n, scan.get() + 4 * n * j) : rows[0];
          outs[j] = j < m ? out.row(static_cast<int>(out_first + y + j)) : spare.get();
        }
        // (The repeated rows are rows[0]: the first m decide.)
        bool opaque = true;
        if (!source.AlwaysOpaque())
          for (int j = 0; j < m && opaque; ++j) opaque = k.pixels_opaque(rows[j], n);
        // Destination pixels in stretches whose windows' doubles fit in the first-level cache: written there
        // and read back from there. Pixels the next stretch's windows share with this one's are kept, not
        // widened again.
        const int channels = opaque ? 3 : 4;
        const int64_t stride = channels * group;
        // (Windows too wide for two in the budget are not worth it: most of each stretch would be moved.)
        const int64_t budget = kWidenedBytes / (8 * stride);
        const bool stretches = ascending && budget >= 2 * table.taps;
        const int64_t span = stretches ? budget : n;
        const int64_t room = stretches ? std::min(n, kRoomStretches * budget) : n;
        int64_t held_first = 0, held_last = 0;  // the source pixels buf holds
        for (int64_t v0 = 0; v0 < table.count;) {
          const int64_t first = table.start[v0];
          int64_t v1 = v0 + 1;
          if (stretches)
            while (v1 < table.count && table.start[v1] + table.taps - first <= span) ++v1;
          else
            v1 = table.count;
          if (v1 < table.count && v1 - v0 > 6) v1 -= (v1 - v0) % 6;  // whole sixes for the kernels' walk
          const int64_t last = stretches ? table.start[v1 - 1] + table.taps : table.hi;
          const int64_t from = stretches ? first : table.lo;
          int64_t widened = from;
          if (from < held_last && from >= held_first)
            widened = held_last;
          else
            held_first = from;
          // Whole blocks of 16 where the rows allow: the kernels' short tails are slower.
          const int64_t end =
              last > widened ? std::min(table.hi, widened + (last - widened + 15) / 16 * 16) : widened;
          if (end - held_first > room) {
            std::memmove(buf, buf + (from - held_first) * stride,
                         static_cast<size_t>((widened - from) * stride) * sizeof(double));
            held_first = from;
          }
          if (end > widened) {
            double* const to = buf + (widened - held_first) * stride;
            if (direct) {
              source.WidenRows(k, ys, widened, end - widened, to);
            } else {
              const uint8_t* part[kMaxRowGroup];
              for (int j = 0; j < group; ++j) part[j] = rows[j] + 4 * (widened - table.lo);
              k.rows_to_doubles(part, end - widened, channels, to);
            }
          }
          held_last = end;
          k.horizontal_rows(buf, held_first, opaque, table, v0, v1, outs);
          v0 = v1;
        }
        if (opaque_rows)
          for (int j = 0; j < m; ++j)
            (*opaque_rows)[static_cast<size_t>(out_first + y + j)] =
                (opaque && stays_opaque) || k.pixels_opaque(outs[j], out.width) ? 1 : 0;
      }
    }
  });
}

void VerticalPass(const RowSource& source, int64_t rows_first, int64_t cols_first, const WeightTable& table,
                  WorkingPicture& out, ComputePool* pool, const std::vector<uint8_t>* opaque_rows) {
  const ResampleKernels& k = Kernels();
  const int64_t n = out.width;
  const int64_t group = k.vertical_group;
  const int64_t groups = (out.height + group - 1) / group;
  // The destination rows of group g, and the source rows [lo, hi) (table indices) their windows read.
  auto rows_of = [&](int64_t g, int64_t& i0, int64_t& i1, int64_t& lo, int64_t& hi) {
    i0 = g * group;
    i1 = std::min<int64_t>(out.height, i0 + group);
    lo = table.start[static_cast<size_t>(i0)];
    hi = lo;
    for (int64_t i = i0; i < i1; ++i) {
      lo = std::min(lo, table.start[static_cast<size_t>(i)]);
      hi = std::max(hi, table.start[static_cast<size_t>(i)] + table.taps);
    }
  };
  int64_t most = 0;
  for (int64_t g = 0; g < groups; ++g) {
    int64_t i0, i1, lo, hi;
    rows_of(g, i0, i1, lo, hi);
    most = std::max(most, hi - lo);
  }
  const int64_t strip = source.InPlace() ? n : StripWidth(most, n);
  ParallelFor(pool, groups, [&](IndexQueue& queue) {
    std::vector<uint8_t> scan(source.InPlace() ? 0 : static_cast<size_t>(4 * strip * most));
    std::vector<const uint8_t*> rows(static_cast<size_t>(most));
    std::vector<uint8_t*> outs(static_cast<size_t>(group));
    int64_t begin, end;
    while (queue.Next(begin, end)) {
      for (int64_t g = begin; g < end; ++g) {
        int64_t i0, i1, lo, hi;
        rows_of(g, i0, i1, lo, hi);
        bool known_opaque = opaque_rows != nullptr || source.AlwaysOpaque();
        if (opaque_rows)
          for (int64_t s = lo; s < hi && known_opaque; ++s)
            known_opaque = (*opaque_rows)[static_cast<size_t>(s - rows_first)] != 0;
        for (int64_t x = 0; x < n; x += strip) {
          const int64_t count = std::min(strip, n - x);
          bool opaque = known_opaque;
          for (int64_t r = 0; r < hi - lo; ++r) {
            const size_t at = static_cast<size_t>(r);
            rows[at] = source.Row(lo + r - rows_first, cols_first + x, count, scan.data() + 4 * strip * r);
            if (!known_opaque) opaque = (r == 0 || opaque) && k.pixels_opaque(rows[at], count);
          }
          for (int64_t i = i0; i < i1; ++i)
            outs[static_cast<size_t>(i - i0)] = out.row(static_cast<int>(i)) + 4 * x;
          k.vertical_rows(rows.data(), lo, opaque, table, i0, i1, count, outs.data());
        }
      }
    }
  });
}

void CopyPass(const RowSource& source, int64_t x, int64_t y, WorkingPicture& out, ComputePool* pool,
              int64_t out_first, int64_t out_rows) {
  ParallelFor(pool, out_rows < 0 ? out.height - out_first : out_rows, [&](IndexQueue& queue) {
    int64_t begin, end;
    while (queue.Next(begin, end)) {
      for (int64_t i = begin; i < end; ++i) {
        uint8_t* dst = out.row(static_cast<int>(out_first + i));
        const uint8_t* px = source.Row(y + i, x, out.width, dst);
        if (px != dst) std::memcpy(dst, px, out.stride());
      }
    }
  });
}
