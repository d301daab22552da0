/*
 * Builds the client's User-Agent text; if uname fails, both system fields read "unknown" and the
 * layout stays the same.
 */
#include "models/oss/request_headers.h"

#include <sys/utsname.h>

std::string ClientUserAgent() {
  utsname system{};
  std::string sysname = "unknown", machine = "unknown";
  if (uname(&system) == 0) {
    sysname = system.sysname;
    machine = system.machine;
  }
  return std::string("imageserver/") + PROJECT_VERSION + " (" + sysname + "; " + machine + ")";
}
