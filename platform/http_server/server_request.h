// What a request handler is given, and its shape.
#pragma once

#include <functional>
#include <string>

#include "platform/core/asio.h"
#include "platform/core/cancel_signal.h"
#include "platform/http_server/request_headers.h"
#include "platform/http_server/server_response.h"

struct ServerRequest {
  std::string method;      // as sent, such as "GET"
  std::string target;      // the request target as sent ("/img/a%20b.jpg?width=1", "http://h/x", "*")
  std::string path;        // the target's path, percent escapes undone
  std::string raw_query;   // the target's query after "?", as sent (empty if none)
  unsigned version = 11;   // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::string remote;      // the client's address, "127.0.0.1:5000" or "[::1]:5000"
  RequestHeaders headers;  // as sent, in order
  // Cancelled when the client closes the connection while the handler runs (null outside the listener).
  CancelSignal* gone = nullptr;
};

// Runs on the connection's strand (or on its own io_context's thread, with SpreadConnections()); handlers of
// different connections run at the same time on different threads. The request body is not given to it (the
// listener reads and drops it first).
using RequestHandler = std::function<asio::awaitable<void>(const ServerRequest&, ServerResponse&)>;
