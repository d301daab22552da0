#include "platform/http_client/proxy_environment.h"

#include <cstdlib>

namespace {

// The lower-case variable wins when it is set, even to an empty text (an explicit "no proxy").
std::string FirstSet(const char* lower, const char* upper) {
  if (const char* value = std::getenv(lower)) return value;
  if (const char* value = std::getenv(upper)) return value;
  return {};
}

}  // namespace

ProxyEnvironment ProxyEnvironment::FromProcess() {
  return ProxyEnvironment{
      .http = FirstSet("http_proxy", "HTTP_PROXY"),
      .https = FirstSet("https_proxy", "HTTPS_PROXY"),
      .no_proxy = FirstSet("no_proxy", "NO_PROXY"),
  };
}
