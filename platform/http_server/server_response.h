// The answer a handler (or the listener's router) fills in: status, header lines and body. The listener
// frames it on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ServerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A binary body (a picture), handed over without a copy; when it holds bytes it is sent instead of `body`.
  std::vector<uint8_t> bytes;

  // Replaces every header of that name (compared without regard to case).
  void SetHeader(std::string_view name, std::string_view value);
  // Adds one more header line of that name.
  void AddHeader(std::string_view name, std::string_view value);
};
