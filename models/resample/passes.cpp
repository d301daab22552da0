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

template <class T>
std::unique_ptr<T[]> Scratch(int64_t count) {
  return std::make_unique_for_overwrite<T[]>(static_cast<size_t>(count));
}

double* AlignedToLine(double* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  return p + ((64 - at % 64) % 64) / sizeof(double);
}

}  // namespace

namespace {

// What every group of a horizontal pass shares: the pass's inputs and what was decided once for them.
struct HorizontalSetup {
  const RowSource& source;
  int64_t rows_first;
  const WeightTable& table;
  const HorizontalOut& out;
  const ResampleKernels& k = Kernels();
  const int group = k.row_group;
  const int64_t n = table.hi - table.lo;
  const int64_t rows_out = out.count < 0 ? out.picture.height - out.first : out.count;
  const bool stays_opaque = OpaqueStaysOpaque(table);
  // Windows in order of their starts (as the tables give them) can be widened a stretch at a time.
  const bool ascending = std::is_sorted(table.start.begin(), table.start.end());
  // Sources the kernels convert straight into their doubles are not read into working-form rows first.
  const bool direct = source.WidensDirectly(k);
};

// One worker's scratch, and the walk of one group of rows through it.
class HorizontalGroups {
 public:
  // Scratch left unset: a band of a picture decoded in bands is a pass of its own, and zeroing buffers sized
  // for whole rows, of which a stretch uses a few kilobytes, would cost more than its resampling. The doubles
  // are aligned to a cache line, so that no vector load of them straddles two lines.
  explicit HorizontalGroups(const HorizontalSetup& s)
      : s_(s),
        scan_(Scratch<uint8_t>(s.direct ? 0 : s.group * 4 * s.n)),
        spare_(Scratch<uint8_t>(s.out.picture.stride())),
        storage_(Scratch<double>(4 * s.group * s.n + 8)),
        buf_(AlignedToLine(storage_.get())) {}

  void Run(int64_t g) {
    const int64_t y = g * s_.group, m = std::min<int64_t>(s_.group, s_.rows_out - y);
    ReadRows(y, m);
    const bool opaque = RowsOpaque(m);
    WalkStretches(opaque);
    if (s_.out.opaque)
      for (int j = 0; j < m; ++j)
        (*s_.out.opaque)[static_cast<size_t>(s_.out.first + y + j)] =
            (opaque && s_.stays_opaque) || s_.k.pixels_opaque(outs_[j], s_.out.picture.width) ? 1 : 0;
  }

 private:
  // The group's source rows and output rows; a short last group repeats its first row into a spare output.
  void ReadRows(int64_t y, int64_t m) {
    const int64_t n = s_.n;
    for (int j = 0; j < s_.group; ++j) {
      ys_[j] = s_.rows_first + y + (j < m ? j : 0);
      if (!s_.direct)
        rows_[j] = j < m ? s_.source.Row(ys_[j], s_.table.lo, n, scan_.get() + 4 * n * j) : rows_[0];
      outs_[j] = j < m ? s_.out.picture.row(static_cast<int>(s_.out.first + y + j)) : spare_.get();
    }
  }

  // (The repeated rows are rows_[0]: the first m decide.)
  bool RowsOpaque(int64_t m) const {
    bool opaque = true;
    if (!s_.source.AlwaysOpaque())
      for (int j = 0; j < m && opaque; ++j) opaque = s_.k.pixels_opaque(rows_[j], s_.n);
    return opaque;
  }

  // Destination pixels in stretches whose windows' doubles fit in the first-level cache: written there and
  // read back from there. Pixels the next stretch's windows share with this one's are kept, not widened
  // again.
  void WalkStretches(bool opaque) {
    const WeightTable& table = s_.table;
    const int channels = opaque ? 3 : 4;
    const int64_t stride = channels * s_.group;
    // (Windows too wide for two in the budget are not worth it: most of each stretch would be moved.)
    const int64_t budget = kWidenedBytes / (8 * stride);
    const bool stretches = s_.ascending && budget >= 2 * table.taps;
    const int64_t span = stretches ? budget : s_.n;
    const int64_t room = stretches ? std::min(s_.n, kRoomStretches * budget) : s_.n;
    int64_t held_first = 0, held_last = 0;  // the source pixels buf_ holds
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
        std::memmove(buf_, buf_ + (from - held_first) * stride,
                     static_cast<size_t>((widened - from) * stride) * sizeof(double));
        held_first = from;
      }
      if (end > widened) Widen(widened, end, channels, buf_ + (widened - held_first) * stride);
      held_last = end;
      s_.k.horizontal_rows(buf_, held_first, opaque, table, v0, v1, outs_);
      v0 = v1;
    }
  }

  // Source pixels [from, end) of the group's rows as doubles at `to`.
  void Widen(int64_t from, int64_t end, int channels, double* to) const {
    if (s_.direct) {
      s_.source.WidenRows(s_.k, ys_, from, end - from, to);
      return;
    }
    const uint8_t* part[kMaxRowGroup];
    for (int j = 0; j < s_.group; ++j) part[j] = rows_[j] + 4 * (from - s_.table.lo);
    s_.k.rows_to_doubles(part, end - from, channels, to);
  }

  const HorizontalSetup& s_;
  std::unique_ptr<uint8_t[]> scan_;
  std::unique_ptr<uint8_t[]> spare_;
  std::unique_ptr<double[]> storage_;
  double* const buf_;
  const uint8_t* rows_[kMaxRowGroup] = {};
  int64_t ys_[kMaxRowGroup];
  uint8_t* outs_[kMaxRowGroup];
};

}  // namespace

void HorizontalPass(const RowSource& source, int64_t rows_first, const WeightTable& table,
                    const HorizontalOut& out, ComputePool* pool) {
  const HorizontalSetup setup{source, rows_first, table, out};
  const int64_t groups = (setup.rows_out + setup.group - 1) / setup.group;
  ParallelFor(pool, groups, [&](IndexQueue& queue) {
    HorizontalGroups walk(setup);
    int64_t begin, end;
    while (queue.Next(begin, end))
      for (int64_t g = begin; g < end; ++g) walk.Run(g);
  });
}

void VerticalPass(const RowSource& source, int64_t rows_first, int64_t cols_first, const WeightTable& table,
                  WorkingPicture& out, ComputePool* pool, const std::vector<uint8_t>* opaque_rows,
                  int64_t out_first) {
  const ResampleKernels& k = Kernels();
  const int64_t n = out.width;
  const int64_t group = k.vertical_group;
  const int64_t groups = (out.height + group - 1) / group;
  // The destination rows of group g, and the source rows [lo, hi) (table indices) their windows read.
  auto rows_of = [&](int64_t g, int64_t& i0, int64_t& i1, int64_t& lo, int64_t& hi) {
    i0 = out_first + g * group;
    i1 = std::min<int64_t>(out_first + out.height, i0 + group);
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
            outs[static_cast<size_t>(i - i0)] = out.row(static_cast<int>(i - out_first)) + 4 * x;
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
