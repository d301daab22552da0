// The listener for operators (metrics.listen): GET /metrics, /healthz and /readyz, on an io_context and a
// thread of its own, so that a scrape never queues behind image requests and a busy service still answers
// its probes.
//
//   /metrics   the exposition its owner writes (in the text format of exposition_text.h)
//   /healthz   200 "ok" while the process serves
//   /readyz    200 "ready" when the readiness check passes (cached for kReadinessMaxAge), else 503 with the
//              reason; 503 "draining" once a graceful stop has begun
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/asio.h"
#include "platform/core/result.h"
#include "platform/http_server/http_server.h"
#include "platform/metrics/readiness.h"

// How long one readiness outcome is reused before the next probe checks again.
inline constexpr std::chrono::seconds kReadinessMaxAge{2};

struct OperatorOptions {
  std::function<std::string()> exposition;  // runs on the listener's thread, at each scrape
  Readiness::Check check_ready;             // runs on the listener's thread
  std::function<bool()> draining;           // may be empty
};

class OperatorListener {
 public:
  explicit OperatorListener(OperatorOptions options);
  ~OperatorListener();  // stops its thread
  OperatorListener(const OperatorListener&) = delete;
  OperatorListener& operator=(const OperatorListener&) = delete;

  // Binds and starts serving on the listener's own thread.
  Result<void> Start(const asio::ip::tcp::endpoint& endpoint);
  unsigned short port() const { return server_.port(); }

 private:
  asio::awaitable<void> Answer(const ServerRequest& request, ServerResponse& response);

  OperatorOptions options_;
  asio::io_context io_{1};
  Readiness readiness_;
  HttpServer server_;
  std::thread thread_;
};

// "127.0.0.1:9464", "[::1]:9464", "localhost:9464" (resolved now, first address), or ":9464" for every
// local address.
Result<asio::ip::tcp::endpoint> ParseListenAddress(std::string_view text);
