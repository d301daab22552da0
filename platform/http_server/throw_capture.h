// The per-thread record of recent throws, filled by the wrapper of __cxa_throw in throw_capture.cpp.
#pragma once

#include <cstddef>

namespace throw_trace {

inline constexpr int kMaxFrames = 96;

struct ThrowRecord {
  const void* object = nullptr;
  void* frames[kMaxFrames];
  int count = 0;
};

// Copies the record of the latest throw of `object` on this thread (any object when null) into `out`;
// false when there is none.
bool FindThrow(const void* object, ThrowRecord& out);

}  // namespace throw_trace
