#include "platform/core/thread_heap.h"

#include <cstddef>

// jemalloc's control interface, when jemalloc is the process's allocator (bin/main links it); weak, so that
// binaries without it link and read nothing.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

namespace {

struct Counters {
  const uint64_t* allocated = nullptr;
  const uint64_t* deallocated = nullptr;
  Counters() {
    if (mallctl == nullptr) return;
    uint64_t* a = nullptr;
    uint64_t* d = nullptr;
    size_t size = sizeof a;
    if (mallctl("thread.allocatedp", &a, &size, nullptr, 0) != 0) return;
    size = sizeof d;
    if (mallctl("thread.deallocatedp", &d, &size, nullptr, 0) != 0) return;
    allocated = a;
    deallocated = d;
  }
};

}  // namespace

std::optional<int64_t> ThreadHeapBytes() {
  // The counters' addresses are the thread's own and stay valid for its life.
  thread_local const Counters counters;
  if (counters.allocated == nullptr) return std::nullopt;
  return static_cast<int64_t>(*counters.allocated) - static_cast<int64_t>(*counters.deallocated);
}
