// Serving one accepted connection: requests one after another until the client, the protocol or a failure
// ends it.
#pragma once

#include <memory>
#include <string>

#include "platform/core/asio.h"
#include "platform/http_server/drain.h"
#include "platform/http_server/server_limits.h"
#include "platform/http_server/server_request.h"

// What every connection of one listener shares.
struct ConnectionContext {
  std::string prefix;
  RequestHandler handler;
  HttpServerLimits limits;
  std::shared_ptr<DrainState> drain = std::make_shared<DrainState>();
};

// The socket's executor must be a strand of its own: the coroutine and its timers run there.
asio::awaitable<void> ServeConnection(asio::ip::tcp::socket socket, std::string remote,
                                      std::shared_ptr<const ConnectionContext> context);
