// Where the figures of metrics.h live: one process-wide set of atomics, written by the request path and read
// by the exposition. Each often-written value sits on a cache line of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "models/metrics/failures.h"
#include "models/metrics/stages.h"
#include "platform/core/cost_class.h"
#include "platform/metrics/histogram.h"

namespace metrics {

// The `group` label: the groups a request path can name (models/mysql/image_groups.cpp has one more,
// article_attribute, which the route's letters and digits never reach), then "other" for every path that
// names none of them.
inline constexpr std::array<std::string_view, 5> kGroups = {"ad", "user", "image", "article", "other"};
// Statuses 100-599 each have a counter; anything else the listener would send as 500.
inline constexpr int kMinStatus = 100;
inline constexpr int kMaxStatus = 599;
inline constexpr std::array<std::string_view, kStages> kStageNames = {"lookup", "load", "decode", "convert",
                                                                      "total"};
inline constexpr std::array<std::string_view, 2> kSourceNames = {"bucket", "download"};
inline constexpr std::array<std::string_view, kWaits> kWaitNames = {"memory", "compute"};

struct alignas(64) PaddedCounter {
  std::atomic<uint64_t> value{0};
};
struct alignas(64) PaddedHistogram {
  Histogram histogram;
};

struct Store {
  std::atomic<bool> enabled{false};
  std::array<std::array<std::atomic<uint64_t>, kMaxStatus - kMinStatus + 1>, kGroups.size()> requests{};
  alignas(64) std::atomic<int64_t> in_flight{0};
  std::array<PaddedHistogram, kStages> stages;
  PaddedHistogram admission_wait;
  std::array<PaddedCounter, kSourceNames.size()> source_bytes;
  std::array<PaddedCounter, kFailureLines.size()> failures;
  std::array<std::array<PaddedHistogram, kCostClasses>, kWaits> queue_waits;
  std::array<PaddedCounter, kCostClasses> sheds;
};

Store& TheStore();

}  // namespace metrics
