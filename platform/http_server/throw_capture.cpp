// Wraps the C++ runtime's __cxa_throw: records the call stack of each throw, then throws as before. The
// executable's definition takes the place of the runtime's for every caller, the standard library included
// (the symbol is exported for that, see CMakeLists.txt); the runtime's own is found with RTLD_NEXT.
//
// Kept apart from any header that declares __cxa_throw, so that this definition stands alone.
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/http_server/throw_capture.h"

namespace throw_trace {
namespace {

constexpr int kRingSize = 8;

struct Ring {
  ThrowRecord records[kRingSize];
  int next = 0;
  int used = 0;
};

thread_local Ring t_ring;

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFunction RealThrow() {
  static const ThrowFunction real = reinterpret_cast<ThrowFunction>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

// The first backtrace() loads the unwinder; do that at start, not inside a throw (perhaps of bad_alloc).
[[maybe_unused]] const bool g_primed = [] {
  void* frame[1];
  ::backtrace(frame, 1);
  return RealThrow() != nullptr;
}();

}  // namespace

bool FindThrow(const void* object, ThrowRecord& out) {
  Ring& ring = t_ring;
  for (int i = 1; i <= ring.used; ++i) {
    const ThrowRecord& record = ring.records[(ring.next - i + kRingSize) % kRingSize];
    if (object == nullptr || record.object == object) {
      out = record;
      return true;
    }
  }
  return false;
}

}  // namespace throw_trace

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using namespace throw_trace;
  Ring& ring = t_ring;
  ThrowRecord& record = ring.records[ring.next];
  record.object = object;
  record.count = ::backtrace(record.frames, kMaxFrames);
  ring.next = (ring.next + 1) % kRingSize;
  if (ring.used < kRingSize) ++ring.used;

  ThrowFunction real = RealThrow();
  if (real == nullptr) std::abort();
  real(object, type, destroy);
  std::abort();  // the runtime's __cxa_throw does not return
}
