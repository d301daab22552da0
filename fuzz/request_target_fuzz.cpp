// The listener's reading of a request line: target forms, percent-decoding, clean paths and its own answers.
// The first byte picks the method and the HTTP version; the rest is the target.
#include <array>
#include <cstdlib>
#include <string_view>

#include "platform/http_server/request_target.h"
#include "platform/http_server/routing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::array<std::string_view, 6> kMethods = {"GET",     "HEAD",    "POST",
                                                               "OPTIONS", "CONNECT", "PUT"};
  const std::string_view method = kMethods[data[0] % kMethods.size()];
  const unsigned version = (data[0] & 0x80) ? 10 : 11;
  std::string_view target(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string clean = CleanPath(target);
  if (clean.empty() || clean.front() != '/' || CleanPath(clean) != clean) std::abort();
  if (clean.find("//") != std::string::npos) std::abort();
  (void)EscapePath(target);
  (void)HtmlEscape(target);
  // An escaped path decodes back to itself.
  Result<std::string> round_trip = PercentDecode(EscapePath(target));
  if (!round_trip.ok() || *round_trip != target) std::abort();

  Result<RequestTarget> parsed = ParseRequestTarget(method, target);
  if (parsed.ok()) (void)RouteRequest(method, *parsed, version, "/img/");
  return 0;
}
