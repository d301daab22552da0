// The HTTP client of the process: libcurl's multi-socket interface driven by asio, so that a transfer that
// waits holds no thread. One client serves many concurrent transfers; with `reuse_connections` its pool of
// idle connections is shared by all of them.
#pragma once

#include <memory>
#include <vector>

#include "platform/core/asio.h"
#include "platform/core/result.h"
#include "platform/http_client/http_messages.h"
#include "platform/http_client/transfer_loops.h"

class HttpClient {
 public:
  HttpClient(asio::io_context& io, HttpClientOptions options);
  // Spread over the loops: each Get runs on the quietest one (TransferLoops::QuietestIndex), in a pool of
  // its own per loop; max_idle_connections is shared out between those pools.
  HttpClient(TransferLoops& loops, HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET. An error means the request failed before a response head arrived (bad URL, name lookup,
  // connection, TLS, too many redirects, time limit); afterwards the failure is in body_error.
  asio::awaitable<Result<HttpResponse>> Get(HttpRequest request);

 private:
  struct Impl;
  TransferLoops* loops_ = nullptr;
  std::vector<std::shared_ptr<Impl>> impls_;  // one per loop, in the loops' order
};
