// Stack traces for faults that escape a request handler. Every throw in the process records the raw return
// addresses of its call stack (a few microseconds), keyed by the thrown object, in a small per-thread ring;
// the listener's catch then reports where the exception was thrown rather than where it was caught.
#pragma once

#include <cstddef>
#include <string>

namespace throw_trace {

// The symbolised trace (one frame per line, "N# function at file:line") of the throw of the object at
// `thrown` (its most-derived address) on this thread; the current stack when that throw is not on record.
// Cut at a line boundary to at most `max_bytes`.
std::string TraceOf(const void* thrown, std::size_t max_bytes);

// The same for the latest throw on this thread (for exceptions of unknown type).
std::string TraceOfLatest(std::size_t max_bytes);

}  // namespace throw_trace
