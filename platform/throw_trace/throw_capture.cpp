// Wraps the C++ runtime's __cxa_throw: records the call stack of each throw, then throws as before. The
// executable's definition takes the place of the runtime's for every caller, the standard library included
// (the symbol is exported for that, see CMakeLists.txt); the runtime's own is found with RTLD_NEXT.
//
// Kept apart from any header that declares __cxa_throw, so that this definition stands alone.
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/throw_trace/throw_record.h"

namespace {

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

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  throw_trace::ThrowRecord& record = throw_trace::NextRecord();
  record.object = object;
  record.count = ::backtrace(record.frames, throw_trace::kMaxFrames);

  ThrowFunction real = RealThrow();
  if (real == nullptr) std::abort();
  real(object, type, destroy);
  std::abort();  // the runtime's __cxa_throw does not return
}
