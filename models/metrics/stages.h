// The parts of a request the figures are kept by: its stages, and where its source picture came from.
#pragma once

#include <cstddef>

namespace metrics {

enum class Stage { kLookup, kLoad, kDecode, kConvert, kTotal };
inline constexpr size_t kStages = 5;

enum class Source { kBucket, kDownload };

}  // namespace metrics
