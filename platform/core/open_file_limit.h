// The soft limit on open descriptors, raised to the hard limit at start. Every connection, download and
// database connection takes a descriptor, and the soft limit a shell or container commonly hands down
// (1024) would stop the listener accepting long before the hard limit does.
#pragma once

#include <string>

// Raises the soft RLIMIT_NOFILE to the hard limit and says how it went, as the line to log:
//   "Open file limit: 20000 (raised from 1024)", "Open file limit: 20000" (already there), or
//   "Open file limit: 1024 (raising it to 20000 failed: Operation not permitted)".
// A failure leaves the limit as it was; nothing else depends on it.
std::string RaiseOpenFileLimit();

// The same, logged once. The start-up calls it before the listener opens.
void RaiseAndLogOpenFileLimit();
