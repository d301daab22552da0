// The memory budget of the work of requests: `limits.memory_mb` (MiB) when set, else half of what the
// process may use (its cgroup's limit, else physical memory). Logged once at start.
#pragma once

#include <cstdint>

// Reads the configuration store and writes the log line; never fails (a value that is not a positive
// integer is named in that line and the default is used).
uint64_t ChooseMemoryBudget();
