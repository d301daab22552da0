// How much memory this process may use: the limit of its own memory cgroup (v2 memory.max, or v1
// memory.limit_in_bytes, of the cgroup /proc/self/cgroup names, and of its ancestors) where one is set,
// else the machine's physical memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct MemoryLimit {
  uint64_t bytes = 0;
  std::string source;  // "cgroup <file>" or "physical memory"
};

MemoryLimit AvailableMemory();

// The lowest limit set on the cgroup named by `proc_self_cgroup` (the text of /proc/self/cgroup) or its
// ancestors, with the mounts of `mountinfo` (the text of /proc/self/mountinfo) and files read under
// `root` (for tests; "" in the process). None when no limit is set or none can be read.
std::optional<MemoryLimit> CgroupMemoryLimit(const std::string& proc_self_cgroup,
                                             const std::string& mountinfo, const std::string& root = "");
