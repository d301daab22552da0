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
//   if (!server.Open(6001)) return 0;            // [::] dual-stack, else 0.0.0.0
//   asio::co_spawn(io, server.Serve(), ...);      // Serve() returns only when accepting fails for good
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
#include "platform/http_server/request_headers.h"
#include "platform/http_server/server_response.h"

// The request line and the header fields of one request together, at most (beyond: 431, close).
inline constexpr std::size_t kMaxRequestHeadBytes = (std::size_t{1} << 20) + 4096;
// A request head must be complete this long after the listener starts waiting for its first byte.
inline constexpr std::chrono::seconds kRequestHeadTimeout{60};
// A request body (or the rest of one) that brings no byte for this long: the connection is closed.
inline constexpr std::chrono::seconds kRequestBodyTimeout{60};
// An answer the client takes no byte of for this long: the connection is closed.
inline constexpr std::chrono::seconds kResponseWriteTimeout{60};
// A keep-alive connection with no new request for this long is closed.
inline constexpr std::chrono::seconds kIdleConnectionTimeout{120};
// After the listener closes a connection it still drains the client's unread bytes for this long, so that
// the client reads the last answer instead of a reset.
inline constexpr std::chrono::milliseconds kLingeringCloseTimeout{500};
// TCP keep-alive probes on accepted connections: first after this idle time, then at this interval.
inline constexpr std::chrono::seconds kTcpKeepAlivePeriod{15};
// The stack trace in a "http: panic serving" log entry, at most.
inline constexpr std::size_t kPanicTraceMaxBytes = 65536;

struct HttpServerLimits {
  std::chrono::steady_clock::duration request_head_timeout = kRequestHeadTimeout;
  std::chrono::steady_clock::duration idle_connection_timeout = kIdleConnectionTimeout;
  std::chrono::steady_clock::duration request_body_timeout = kRequestBodyTimeout;
  std::chrono::steady_clock::duration response_write_timeout = kResponseWriteTimeout;
};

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
  // failure ends it. Connections already accepted go on being served after it returns.
  asio::awaitable<void> Serve();

  // For a graceful stop: closes the listening socket (Serve() then returns), call it on the executor that
  // runs Serve(); and the connections' shared state (how many are busy, whether answers close them).
  void StopAccepting();
  DrainState& drain() const;

  struct Context;

 private:
  asio::io_context& io_;
  std::vector<asio::io_context*> connection_contexts_;
  size_t next_context_ = 0;
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<const Context> context_;
};
