// Watches a connection for its client going away while the handler runs: the socket is waited on for
// readability and then peeked at (zero bytes: end of stream; an error: reset), which cancels the request's
// CancelSignal. Bytes of a next request that arrive meanwhile end the watch (the client is still there).
// A client that only half-closes its side after its request counts as gone.
//
//   CancelSignal gone;
//   { ClientWatch watch(socket, gone); co_await handler(...); }
#pragma once

#include <memory>

#include "platform/core/asio.h"
#include "platform/core/cancel_signal.h"

class ClientWatch {
 public:
  // Runs on the socket's executor (the connection's strand); so does the destructor.
  ClientWatch(asio::ip::tcp::socket& socket, CancelSignal& gone);
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
