// The heap bytes the calling thread has allocated less those it has freed, from jemalloc's per-thread
// counters (thread.allocatedp, thread.deallocatedp): cheap enough to read during an encode. The difference
// between two readings on one thread is what that thread's work holds more (or less) in between.
#pragma once

#include <cstdint>
#include <optional>

// Empty when the process's allocator is not jemalloc (the tests' binaries, which use glibc's malloc).
std::optional<int64_t> ThreadHeapBytes();
