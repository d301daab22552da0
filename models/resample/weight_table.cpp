/*
 * Builds the table in two passes, because the common slot count is known only once every index has
 * been weighed. The first pass evaluates the kernel around each index's centre, trims zero ends
 * and normalises what is left. The second copies those lists into equal-length runs of slots that
 * stay inside the source.
 */
#include "models/resample/weight_table.h"

#include <algorithm>
#include <cmath>

#include "models/resample/lanczos.h"

WeightTable MakeWeightTable(int64_t src_size, int64_t dst_size, int64_t first, int64_t count) {
  const double du = static_cast<double>(src_size) / static_cast<double>(dst_size);
  // Shrinking stretches the kernel by the size ratio, while enlarging keeps its natural width: 400
  // to 100 samples gives 4, 100 to 400 gives 1.
  const double scale = std::max(1.0, du);
  const double ru = std::ceil(scale * kLanczosSupport);

  // The kept taps of each index, contiguous (only the ends of a window can weigh exactly 0).
  std::vector<int64_t> kept_first(count);
  std::vector<std::vector<double>> kept(count);
  int64_t taps = 1;
  for (int64_t i = 0; i < count; ++i) {
    // Halves align pixel centres: with du = 4, index 0 lands at 1.5, the middle of source samples
    // 0 to 3.
    const double fu = (static_cast<double>(first + i) + 0.5) * du - 0.5;
    const int64_t u0 = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(fu - ru)));
    const int64_t u1 = std::min<int64_t>(src_size - 1, static_cast<int64_t>(std::floor(fu + ru)));
    std::vector<double>& w = kept[i];
    int64_t begin = -1;
    for (int64_t u = u0; u <= u1; ++u) {
      const double wt = Lanczos3((static_cast<double>(u) - fu) / scale);
      if (wt == 0) {
        // The placeholder keeps position k in the list equal to source index begin + k.
        if (begin >= 0) w.push_back(0.0);  // a zero inside the window is left out: as adding nothing
        continue;
      }
      if (begin < 0) begin = u;
      w.push_back(wt);
    }
    while (!w.empty() && w.back() == 0) w.pop_back();
    double sum = 0;
    for (double wt : w) sum += wt;
    if (sum != 0)
      for (double& wt : w) wt /= sum;
    kept_first[i] = begin < 0 ? 0 : begin;
    taps = std::max<int64_t>(taps, static_cast<int64_t>(w.size()));
  }
  taps = std::min(taps, src_size);

  WeightTable t;
  t.first = first;
  t.count = count;
  t.taps = taps;
  t.start.resize(count);
  t.weights.assign(static_cast<size_t>(count * taps), 0.0);
  t.weights255.assign(static_cast<size_t>(count * taps), 0.0);
  t.lo = src_size;
  t.hi = 0;
  for (int64_t i = 0; i < count; ++i) {
    // Near the right edge the run moves left to fit: with 10 samples, 6 slots and a first tap at
    // 7, it starts at 4 and the taps fill slots 3 to 5.
    const int64_t s = std::clamp<int64_t>(kept_first[i], 0, src_size - taps);
    t.start[i] = s;
    const int64_t offset = kept_first[i] - s;
    for (size_t k = 0; k < kept[i].size(); ++k) {
      const size_t slot = static_cast<size_t>(i * taps + offset) + k;
      t.weights[slot] = kept[i][k];
      t.weights255[slot] = 255.0 * kept[i][k];
    }
    t.lo = std::min(t.lo, s);
    t.hi = std::max(t.hi, s + taps);
  }
  if (count == 0) t.lo = t.hi = 0;
  t.opaque_alpha.resize(count);
  for (int64_t i = 0; i < count; ++i) {
    double a = 0;
    for (int64_t k = 0; k < taps; ++k) a += t.weights255[static_cast<size_t>(i * taps + k)];
    t.opaque_alpha[i] = a;
  }
  return t;
}
