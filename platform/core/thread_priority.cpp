#include "platform/core/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

bool YieldToIoThreads() {
  // On Linux a nice value belongs to a thread: PRIO_PROCESS with a thread id changes that thread alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  const int now = ::getpriority(PRIO_PROCESS, tid);
  return ::setpriority(PRIO_PROCESS, tid, now + kComputeNice) == 0;
}
