// The memory budget of the work of requests: `limits.memory_mb` (MiB) when set, else half of what the
// process may use (its cgroup's limit, else physical memory) less an allowance for the process itself.
// Logged once at start.
#pragma once

#include <cstdint>

#include <string>

struct MemorySetting {
  uint64_t bytes = 0;
  std::string reason;  // where the figure comes from, for the log line
};

// Reads the configuration store; never fails (a value that is not a positive integer is named in the
// reason and the default is used).
MemorySetting ChooseMemoryBudget();

// "内存预算 <MiB> MiB <reason>", once at start.
void LogMemoryBudget(const MemorySetting& setting);
