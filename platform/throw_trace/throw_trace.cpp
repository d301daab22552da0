/*
 * Turns the return addresses recorded for a throw into numbered text lines within a byte limit.
 * Both entry points look the throw up with FindThrow and symbolise its record through Format; with
 * no record, CurrentStack walks the stack of the call itself. The macro picks Boost's libbacktrace
 * backend, so it has to come before the Boost header.
 */
#define BOOST_STACKTRACE_USE_BACKTRACE
#include "platform/throw_trace/throw_trace.h"

#include <boost/stacktrace.hpp>

#include "platform/throw_trace/throw_record.h"

namespace throw_trace {
namespace {

// Appends "N# frame" lines while they fit in max_bytes.
void AppendFrame(std::string& out, size_t index, const boost::stacktrace::frame& frame, size_t max_bytes,
                 bool& full) {
  // Once one frame is refused, later shorter ones are too, so the trace loses its end and never a
  // line in between.
  if (full) return;
  std::string line = std::to_string(index) + "# " + boost::stacktrace::to_string(frame);
  const size_t needed = line.size() + (out.empty() ? 0 : 1);
  if (out.size() + needed > max_bytes) {
    full = true;
    return;
  }
  if (!out.empty()) out += '\n';
  out += line;
}

std::string Format(const ThrowRecord& record, size_t max_bytes) {
  std::string out;
  bool full = false;
  // Frame 0 is the __cxa_throw wrapper itself.
  for (int i = 1; i < record.count; ++i) {
    AppendFrame(out, static_cast<size_t>(i - 1), boost::stacktrace::frame(record.frames[i]), max_bytes, full);
  }
  return out;
}

std::string CurrentStack(size_t max_bytes) {
  std::string out;
  bool full = false;
  boost::stacktrace::stacktrace here(2, static_cast<size_t>(kMaxFrames));
  for (size_t i = 0; i < here.size(); ++i) AppendFrame(out, i, here[i], max_bytes, full);
  return out;
}

}  // namespace

std::string TraceOf(const void* thrown, size_t max_bytes) {
  ThrowRecord record;
  // FindThrow takes null as a request for the latest throw, so a null `thrown` is kept from it.
  if (thrown != nullptr && FindThrow(thrown, record)) return Format(record, max_bytes);
  return CurrentStack(max_bytes);
}

std::string TraceOfLatest(size_t max_bytes) {
  ThrowRecord record;
  if (FindThrow(nullptr, record)) return Format(record, max_bytes);
  return CurrentStack(max_bytes);
}

}  // namespace throw_trace
