// The per-thread record of recent throws. The __cxa_throw wrapper (throw_capture.cpp, a library of its own
// that the executable links) fills it; TraceOf reads it. Without the wrapper nothing is recorded, and a
// trace falls back to the stack where the fault was caught.
#pragma once

#include <cstddef>

namespace throw_trace {

inline constexpr int kMaxFrames = 96;

struct ThrowRecord {
  const void* object = nullptr;
  void* frames[kMaxFrames];
  int count = 0;
};

// The entry for a throw that starts now on this thread: it becomes the latest, the oldest is overwritten.
ThrowRecord& NextRecord();

// Copies the record of the latest throw of `object` on this thread (any object when null) into `out`;
// false when there is none.
bool FindThrow(const void* object, ThrowRecord& out);

}  // namespace throw_trace
