// Start-up: configuration, log format, worker threads, database handle, transfer thread, memory budget,
// route, start message, listener.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bin/main/handler.h"
#include "bin/main/memory_setting.h"
#include "bin/main/operations.h"
#include "bin/main/queue_setting.h"
#include "bin/main/request_meter.h"
#include "models/config/config.h"
#include "models/image/image.h"
#include "models/mysql/mysql_connection.h"
#include "platform/core/compute_pool.h"
#include "platform/core/log.h"
#include "platform/core/memory_budget.h"
#include "platform/core/open_file_limit.h"
#include "platform/core/processors.h"
#include "platform/http_client/http_client.h"
#include "platform/http_server/graceful_stop.h"
#include "platform/http_server/http_server.h"
#include "platform/metrics/metrics.h"
#include "platform/metrics/operator_listener.h"

int main() {
  LoadConfig();
  logging::EnableSourcePosition();
  RaiseAndLogOpenFileLimit();  // before the listener opens: each connection takes a descriptor
  const OperationsSettings operations = ReadOperationsSettings();
  if (operations.metrics_listen) {
    metrics::Enable();
    logging::ObserveEntries(&metrics::CountLogEntry);
  }

  const unsigned threads = ProcessorCount();
  // Each listener thread runs an io_context of its own, and each connection lives on one of them, so that a
  // request's steps follow each other on one thread. One io_context shared by all of them woke an idle
  // thread for nearly every step: about 14 hand-overs a request, each a context switch, and each of those
  // preempted a compute thread under load. The first one also accepts.
  std::vector<std::unique_ptr<asio::io_context>> listeners;
  for (unsigned i = 0; i < threads; ++i) listeners.push_back(std::make_unique<asio::io_context>(1));
  asio::io_context& io = *listeners.front();
  ComputePool compute(threads);

  MysqlConnection db(io);
  (void)db.Init();  // logs its own failure; opening makes no connection, so the start goes on regardless

  // Downloads and bucket reads run on a thread of their own: a thousand slow transfers wake it ten thousand
  // times a second, and on the listener's threads each of those wake-ups would cost a hand-over between
  // threads. Only a finished transfer crosses over, to the request that waits for it.
  asio::io_context transfers(1);
  auto transfers_busy = asio::make_work_guard(transfers);
  std::thread transfer_thread([&] { transfers.run(); });
  HttpClientOptions download_options;
  download_options.address_guard = operations.address_guard;
  HttpClient downloads(transfers, download_options);
  const SourceLoader loader{transfers, downloads, compute};
  const MemorySetting memory_setting = ChooseMemoryBudget();
  MemoryBudget memory(memory_setting.bytes);
  if (operations.metrics_listen) {
    memory.SetWaitObserver([](CostClass cost, std::chrono::nanoseconds waited) {
      metrics::ObserveAdmissionWait(std::chrono::duration<double>(waited).count());
      metrics::ObserveQueueWait(metrics::Wait::kMemory, cost, waited);
    });
  }
  const ImageHandler images(db, loader, compute, memory, ChooseQueueLimit());

  HttpServer server(
      io, "/img/", [&](const ServerRequest& request, ServerResponse& response) -> asio::awaitable<void> {
        RequestMeter meter(request.path);
        ImageAnswer answer =
            co_await images.Handle(request.method, request.path, request.raw_query, request.gone);
        meter.Answered(answer.status);
        response.status = answer.status;
        for (auto& [name, value] : answer.headers) response.SetHeader(name, value);
        response.bytes = std::move(answer.body);
      });

  std::vector<asio::io_context*> connection_contexts;
  for (auto& listener : listeners) connection_contexts.push_back(listener.get());
  server.SpreadConnections(std::move(connection_contexts));

  Log("Server is running at http://localhost:6001");
  if (!server.Open(6001)) _exit(0);
  LogMemoryBudget(memory_setting);
  std::unique_ptr<OperatorListener> operator_listener;
  if (operations.metrics_listen) {
    operator_listener = StartOperatorListener(*operations.metrics_listen, compute, memory, db, server);
  }

  // The accept loop and a graceful stop share a strand: the stop closes the acceptor there.
  auto accepting = asio::make_strand(io);
  if (operations.drain) StartGracefulStop(accepting, server, *operations.drain);
  asio::co_spawn(
      accepting,
      [&]() -> asio::awaitable<void> {
        co_await server.Serve();
        if (!server.drain().draining()) {  // a graceful stop ends the process itself
          for (auto& listener : listeners) listener->stop();
        }
      },
      asio::detached);

  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) {
    workers.emplace_back([&listener = *listeners[i]] {
      auto waiting = asio::make_work_guard(listener);  // for connections, none yet
      listener.run();
    });
  }
  io.run();
  for (auto& worker : workers) worker.join();
  transfer_thread.detach();
  // Serving has ended: leave at once, without tearing down requests that are still in flight.
  _exit(0);
}
