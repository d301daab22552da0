/*
 * A detached coroutine waits for SIGTERM, marks the drain state, closes the acceptor and then
 * polls the busy count. It leaves through _exit, so no destructors or atexit handlers run. The
 * coroutine holds the server by reference, so the server must outlive it.
 */
#include "platform/http_server/graceful_stop.h"

#include <unistd.h>

#include <csignal>
#include <memory>

#include "platform/core/end_by_signal.h"
#include "platform/core/log.h"

namespace {

asio::awaitable<void> StopOnSigterm(std::shared_ptr<asio::signal_set> signals, HttpServer& server,
                                    std::chrono::seconds limit) {
  const auto executor = co_await asio::this_coro::executor;
  auto [error, number] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  if (error) co_return;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  DrainState& drain = server.drain();
  drain.Begin();
  server.StopAccepting();
  Log("Server is stopping: no new connections; waiting up to", limit, "for", drain.busy(),
      "requests in flight");
  // Waits on the same set again, without suspending. The set lives in this coroutine's frame, so
  // the wait stays armed during the polling below.
  signals->async_wait([](boost::system::error_code again, int) {
    if (again) return;
    EndBySignal(SIGTERM);  // the second one: ended by the signal itself, as without a drain
  });

  asio::steady_timer poll(executor);
  // The limit is checked between pauses only, so the stop can overrun it by about one poll
  // interval.
  while (drain.busy() > 0 && std::chrono::steady_clock::now() < deadline) {
    poll.expires_after(kDrainPollInterval);
    co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // Counted afresh, so a request that ended during the last pause still gives status 0.
  if (const size_t left = drain.busy(); left > 0) {
    Log("Server stopped:", left, "requests still in flight after", limit);
    _exit(1);
  }
  Log("Server stopped: every request answered");
  _exit(0);
}

}  // namespace

void StartGracefulStop(asio::any_io_executor executor, HttpServer& server, std::chrono::seconds limit) {
  // Taken over here, before this returns, so that no SIGTERM from now on ends the process at once.
  auto signals = std::make_shared<asio::signal_set>(executor, SIGTERM);
  asio::co_spawn(executor, StopOnSigterm(std::move(signals), server, limit), asio::detached);
}
