/*
 * Raises the soft descriptor limit to the hard one and reports every outcome as text, so a failure
 * reaches the caller only through the wording.
 */
#include "platform/core/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "platform/core/log.h"

namespace {

std::string LimitText(rlim_t limit) { return limit == RLIM_INFINITY ? "unlimited" : std::to_string(limit); }

}  // namespace

std::string RaiseOpenFileLimit() {
  const std::string head = "Open file limit: ";
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return head + "unknown (getrlimit: " + std::strerror(errno) + ")";
  }
  // Nothing to raise, so setrlimit() is not called.
  if (limit.rlim_cur == limit.rlim_max) return head + LimitText(limit.rlim_cur);
  // Kept because the next line overwrites the field and both messages below need the old value.
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return head + LimitText(before) + " (raising it to " + LimitText(limit.rlim_max) +
           " failed: " + std::strerror(errno) + ")";
  }
  return head + LimitText(limit.rlim_cur) + " (raised from " + LimitText(before) + ")";
}

void RaiseAndLogOpenFileLimit() { Log{RaiseOpenFileLimit()}; }
