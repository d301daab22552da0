#include "platform/core/thread_arena.h"

#include <cstddef>
#include <string>

// jemalloc's control interface, when jemalloc is the process's allocator (bin/main links it); weak, so that
// binaries without it link and change nothing.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

std::optional<unsigned> ThreadArena() {
  if (mallctl == nullptr) return std::nullopt;
  unsigned arena = 0;
  size_t size = sizeof arena;
  if (mallctl("thread.arena", &arena, &size, nullptr, 0) != 0) return std::nullopt;
  return arena;
}

bool UseArena(unsigned arena) {
  return mallctl != nullptr && mallctl("thread.arena", nullptr, nullptr, &arena, sizeof arena) == 0;
}

void ReleaseThreadArena() {
  const std::optional<unsigned> arena = ThreadArena();
  if (!arena) return;
  const std::string purge = "arena." + std::to_string(*arena) + ".purge";
  mallctl(purge.c_str(), nullptr, nullptr, nullptr, 0);
}
