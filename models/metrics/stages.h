// The parts of a request the figures are kept by: its stages, where its source picture came from, and what
// it waited for.
#pragma once

#include <cstddef>

namespace metrics {

enum class Stage { kLookup, kLoad, kDecode, kConvert, kTotal };
inline constexpr size_t kStages = 5;

enum class Source { kBucket, kDownload };

// What a request waited for before its work ran: room in the memory budget, or a compute thread.
enum class Wait { kMemory, kCompute };
inline constexpr size_t kWaits = 2;

}  // namespace metrics
