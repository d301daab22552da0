// The Lanczos-3 weights of one resampling pass, computed once and read by every row (or column) of it.
#pragma once

#include <cstdint>
#include <vector>

// Destination indices first .. first + count - 1 of a pass from src_size to dst_size samples. Every index has
// the same number of slots (`taps`, the widest index of the pass), starting at source index start[i]; slots
// that hold no tap of that index (left out, or padding) have weight 0, which adds nothing to a sum, so the
// kernels run fixed-length loops with the taps still in increasing order.
struct WeightTable {
  int64_t first = 0;
  int64_t count = 0;
  int64_t taps = 0;
  std::vector<int64_t> start;      // per index: source index of slot 0
  std::vector<double> weights;     // count * taps, normalised
  std::vector<double> weights255;  // the same times 255: a * weight for an opaque source pixel
  // Per index, the alpha sum over opaque source pixels: the weights255 of its slots added in slot order, as
  // the kernels would add them. Lets the opaque kernels skip the alpha channel.
  std::vector<double> opaque_alpha;
  int64_t lo = 0, hi = 0;  // the source indices any slot reads: [lo, hi)
};

WeightTable MakeWeightTable(int64_t src_size, int64_t dst_size, int64_t first, int64_t count);
