// The process collectors' usual figures, read from the kernel when asked (/proc/self, getrusage).
#pragma once

#include <cstdint>
#include <optional>

namespace metrics {

struct ProcessStats {
  double cpu_seconds = 0;  // user + system time
  std::optional<uint64_t> resident_bytes;
  std::optional<uint64_t> virtual_bytes;
  std::optional<uint64_t> open_fds;
  std::optional<uint64_t> max_fds;
  std::optional<double> start_time_seconds;  // since the Unix epoch
};

ProcessStats ReadProcessStats();

}  // namespace metrics
