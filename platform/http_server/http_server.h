// The HTTP/1.0 and HTTP/1.1 listener: accepts connections, reads requests, answers what lies outside the
// one route itself (404, redirects to clean paths, OPTIONS *) and runs the handler for every path under the
// prefix. Each connection is a coroutine of its own on its own strand; the handler runs inside it.
// SpreadConnections() gives the connections io_contexts of their own to live on instead, in turn.
//
//   HttpServer server(io, "/img/", [&](const ServerRequest& req, ServerResponse& res) ->
//   asio::awaitable<void> {
//     res.SetHeader("Content-Type", "image/webp");
//     res.body = ...;
//     co_return;
//   });
//   if (!server.Open(6001)) return 1;            // [::] dual-stack, else 0.0.0.0
//   asio::co_spawn(io, server.Serve(), ...);      // Serve() returns only when accepting ends for good
//
// The response is written after the handler returns: the status and headers it set, then the body (not for
// HEAD). Content-Length, Date and Connection are this layer's. An exception that escapes the handler is
// logged with a stack trace and closes that connection without an answer; nothing else is disturbed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/asio.h"
#include "platform/core/cancel_signal.h"
#include "platform/core/result.h"
#include "platform/http_server/drain.h"
#include "platform/http_server/server_limits.h"
#include "platform/http_server/server_request.h"
#include "platform/http_server/server_response.h"

struct ConnectionContext;

class HttpServer {
 public:
  // `prefix` ends with "/"; every path under it goes to `handler`, whatever the method.
  HttpServer(asio::io_context& io, std::string prefix, RequestHandler handler, HttpServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens. The port form listens on every local address: a dual-stack [::] socket, or
  // 0.0.0.0 where IPv6 is not available.
  Result<void> Open(const asio::ip::tcp::endpoint& endpoint);
  Result<void> Open(unsigned short port);
  unsigned short port() const;

  // From now on each accepted connection lives on the next of `contexts` in turn (each run by one thread),
  // instead of on a strand of the listener's io_context. None stands for that io_context alone.
  void SpreadConnections(std::vector<asio::io_context*> contexts);

  // The accept loop. Temporary accept failures are logged and retried after a growing pause; any other
  // failure ends it with that error ("accept tcp [::]:6001: ..."), and StopAccepting() ends it with success.
  // Connections already accepted go on being served after it returns.
  asio::awaitable<Result<void>> Serve();

  // For a graceful stop: closes the listening socket (Serve() then returns), call it on the executor that
  // runs Serve(); and the connections' shared state (how many are busy, whether answers close them).
  void StopAccepting();
  DrainState& drain() const;

 private:
  asio::io_context& io_;
  std::vector<asio::io_context*> connection_contexts_;
  size_t next_context_ = 0;
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<const ConnectionContext> context_;
};
