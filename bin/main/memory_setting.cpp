#include "bin/main/memory_setting.h"

#include <algorithm>
#include <string>

#include "models/config/config.h"
#include "platform/core/log.h"
#include "platform/core/memory_limit.h"

namespace {

constexpr const char* kMemoryKey = "limits.memory_mb";
constexpr uint64_t kMiB = uint64_t{1} << 20;
// A budget in MiB beyond this (a petabyte) is no budget that could mean anything: refused as unreadable.
constexpr int64_t kLargestMemoryMb = int64_t{1} << 30;
constexpr uint64_t kProcessAllowance = 384 * kMiB;

}  // namespace

MemorySetting ChooseMemoryBudget() {
  std::string refused;
  if (ConfigLookup(kMemoryKey)) {
    Result<int64_t> mb = ConfigInteger(kMemoryKey);
    if (mb && *mb > 0 && *mb <= kLargestMemoryMb)
      return {static_cast<uint64_t>(*mb) * kMiB, "(" + std::string(kMemoryKey) + ")"};
    refused = mb ? std::string(kMemoryKey) + " is not a positive number of MiB" : mb.error().text;
  }
  // The work's share is half of the memory, less an allowance for what the process holds besides it (its
  // code, threads, connections and the allocator's cached pages: 160-190 MiB measured with a thousand
  // clients), so that the whole process stays under half.
  const MemoryLimit available = AvailableMemory();
  const uint64_t half = available.bytes / 2;
  const uint64_t allowance = std::min(kProcessAllowance, half / 4);
  MemorySetting setting{std::max<uint64_t>(half - allowance, 64 * kMiB),
                        "(half of " + std::to_string(available.bytes / kMiB) + " MiB, " + available.source +
                            ", less " + std::to_string(allowance / kMiB) + " MiB for the process itself)"};
  if (!refused.empty()) setting.reason += " " + refused;
  return setting;
}

void LogMemoryBudget(const MemorySetting& setting) {
  Log("内存预算", std::to_string(setting.bytes / kMiB) + " MiB", setting.reason);
}
