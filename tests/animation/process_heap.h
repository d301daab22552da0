// What the process's heap holds, read from jemalloc where the binary has it (the service links it; the
// glibc and sanitizer builds of the tests do not, and then nothing is read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// jemalloc's control interface; weak, so that binaries without jemalloc link and find it null.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

// jemalloc's stats.allocated, fresh (after an epoch); empty without jemalloc.
inline std::optional<int64_t> ProcessHeapBytes() {
  if (mallctl == nullptr) return std::nullopt;
  uint64_t epoch = 1;
  size_t size = sizeof epoch;
  mallctl("epoch", &epoch, &size, &epoch, size);
  size_t allocated = 0;
  size = sizeof allocated;
  if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) != 0) return std::nullopt;
  return static_cast<int64_t>(allocated);
}
