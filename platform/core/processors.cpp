/*
 * Counts the processors in the calling thread's affinity mask, falling back to
 * hardware_concurrency() and finally to 1.
 */
#include "platform/core/processors.h"

#include <sched.h>

#include <thread>

unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}
