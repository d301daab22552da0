#include "platform/core/end_by_signal.h"

#include <unistd.h>

#include <csignal>

void EndBySignal(int signo) {
  std::signal(signo, SIG_DFL);
  ::raise(signo);
  _exit(128 + signo);  // still here: the kernel dropped it (process 1 of its namespace)
}

void EndOnSigtermEvenAsFirstProcess() {
  if (::getpid() != 1) return;
  std::signal(SIGTERM, [](int signo) { EndBySignal(signo); });
}
