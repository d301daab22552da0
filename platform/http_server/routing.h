// The listener's own answers, decided before any handler runs: OPTIONS *, the redirects to clean paths and
// to the prefix with its slash, and the 404 for paths outside the prefix.
#pragma once

#include <optional>
#include <string_view>

#include "platform/http_server/request_target.h"
#include "platform/http_server/server_response.h"

struct ListenerAnswer {
  ServerResponse response;
  bool close = false;  // close the connection after this answer
};

// Empty when the request goes to the handler. `prefix` ends with "/".
std::optional<ListenerAnswer> RouteRequest(std::string_view method, const RequestTarget& target,
                                           unsigned version, std::string_view prefix);
