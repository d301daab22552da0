#include <unistd.h>

#include <cerrno>
#include <string>

#include "models/oss/bucket.h"
#include "platform/core/log.h"

void HandleError(const Error& error) {
  // Escaped like the log lines: the text can hold the configured endpoint.
  const std::string line = "Error: " + logging::Escaped(error.text) + "\n";
  const char* next = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDOUT_FILENO, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    next += written;
    left -= static_cast<size_t>(written);
  }
  ::_exit(255);
}
