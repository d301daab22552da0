// A histogram with fixed bucket bounds, updated with relaxed atomic adds: one bucket and the sum per
// observation. The count is the sum of the buckets, so a reader always sees the two agree.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace metrics {

// Seconds: from a millisecond (a lookup on a warm connection) to a minute (a download at its stall limit).
inline constexpr std::array<double, 15> kDurationBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                           0.5,   1,      2.5,   5,    10,    30,   60};

class Histogram {
 public:
  static constexpr size_t kBuckets = kDurationBounds.size() + 1;  // the last one: above every bound

  void Observe(double seconds) {
    size_t bucket = 0;
    while (bucket < kDurationBounds.size() && seconds > kDurationBounds[bucket]) ++bucket;
    counts_[bucket].fetch_add(1, std::memory_order_relaxed);
    const double nanoseconds = seconds > 0 ? seconds * 1e9 : 0;
    sum_nanoseconds_.fetch_add(static_cast<uint64_t>(nanoseconds), std::memory_order_relaxed);
  }

  struct Snapshot {
    std::array<uint64_t, kBuckets> cumulative{};  // observations at or below each bound, then all of them
    double sum_seconds = 0;
  };
  Snapshot Read() const {
    Snapshot snapshot;
    uint64_t running = 0;
    for (size_t i = 0; i < kBuckets; ++i) {
      running += counts_[i].load(std::memory_order_relaxed);
      snapshot.cumulative[i] = running;
    }
    snapshot.sum_seconds = static_cast<double>(sum_nanoseconds_.load(std::memory_order_relaxed)) / 1e9;
    return snapshot;
  }

 private:
  std::array<std::atomic<uint64_t>, kBuckets> counts_{};
  std::atomic<uint64_t> sum_nanoseconds_{0};
};

}  // namespace metrics
