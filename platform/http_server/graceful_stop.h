// The graceful stop (server.drain_seconds): on SIGTERM the listener closes its socket, the requests in
// flight finish (each answer on a keep-alive connection then carries "Connection: close"), and the process
// exits with status 0 once none is left. When `limit` runs out first it exits with status 1; a second
// SIGTERM ends it at once, as a stop without a drain does.
#pragma once

#include <chrono>

#include "platform/core/asio.h"
#include "platform/http_server/http_server.h"

// How often the stop looks whether the last request has been answered.
inline constexpr std::chrono::milliseconds kDrainPollInterval{10};

// Takes over SIGTERM. `executor` must be the one that runs server.Serve() (the acceptor is closed there).
void StartGracefulStop(asio::any_io_executor executor, HttpServer& server, std::chrono::seconds limit);
