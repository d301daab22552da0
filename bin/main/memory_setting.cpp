#include "bin/main/memory_setting.h"

#include <string>

#include "models/config/config.h"
#include "platform/core/log.h"
#include "platform/core/memory_limit.h"

namespace {

constexpr const char* kMemoryKey = "limits.memory_mb";
constexpr uint64_t kMiB = uint64_t{1} << 20;
// A budget in MiB beyond this (a petabyte) is no budget that could mean anything: refused as unreadable.
constexpr int64_t kLargestMemoryMb = int64_t{1} << 30;

}  // namespace

uint64_t ChooseMemoryBudget() {
  std::string refused;
  if (ConfigLookup(kMemoryKey)) {
    Result<int64_t> mb = ConfigInteger(kMemoryKey);
    if (mb && *mb > 0 && *mb <= kLargestMemoryMb) {
      Log("内存预算", std::to_string(*mb) + " MiB", "(" + std::string(kMemoryKey) + ")");
      return static_cast<uint64_t>(*mb) * kMiB;
    }
    refused = mb ? std::string(kMemoryKey) + " is not a positive number of MiB" : mb.error().text;
  }
  const MemoryLimit available = AvailableMemory();
  const uint64_t budget = std::max<uint64_t>(available.bytes / 2, 64 * kMiB);
  std::string line = std::to_string(budget / kMiB) + " MiB";
  std::string why = "(half of " + std::to_string(available.bytes / kMiB) + " MiB, " + available.source + ")";
  if (refused.empty()) {
    Log("内存预算", line, why);
  } else {
    Log("内存预算", line, why, refused);
  }
  return budget;
}
