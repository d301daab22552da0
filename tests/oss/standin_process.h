// Runs tests/servers/oss_standin.py for a test: started with its arguments, port read from its first output
// line within a bounded wait, stopped by PID (SIGTERM, then waited for) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/core/result.h"

class StandinProcess {
 public:
  StandinProcess() = default;
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;
  ~StandinProcess() { Stop(); }

  // Starts the stand-in with these arguments; the error tells why it did not report a port in time.
  Result<void> Start(const std::vector<std::string>& arguments);
  void Stop();
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};
