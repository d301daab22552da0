// Start-up: configuration, log format, worker threads, database handle, transfer loops, memory budget,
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
#include "models/animation/webp_worker_threads.h"
#include "models/config/config.h"
#include "models/image/image.h"
#include "models/image/work_cost.h"
#include "models/metrics/metrics.h"
#include "models/mysql/mysql_connection.h"
#include "platform/core/compute_pool.h"
#include "platform/core/end_by_signal.h"
#include "platform/core/log.h"
#include "platform/core/memory_budget.h"
#include "platform/core/open_file_limit.h"
#include "platform/core/processors.h"
#include "platform/http_client/http_client.h"
#include "platform/http_client/transfer_loops.h"
#include "platform/http_server/graceful_stop.h"
#include "platform/http_server/http_server.h"
#include "platform/http_server/listener_faults.h"
#include "platform/metrics/operator_listener.h"

namespace {

// The operations keys; one whose invalid value may not be left out stops the start (exit status 1).
OperationsSettings ReadOperationsOrExit() {
  Result<OperationsSettings> read = ReadOperationsSettings();
  if (!read) {
    Log("配置项无效", read.error());
    _exit(1);
  }
  return std::move(read).value();
}

// Counting starts with the operator listener's key, before anything that may fail; without the key nothing
// is counted at all.
void StartCounting() {
  metrics::Enable();
  ObserveListenerFaults([](ListenerFault fault) {
    metrics::CountFailure(fault == ListenerFault::kPanic ? metrics::Failure::kPanic
                                                         : metrics::Failure::kAccept);
  });
}

void CountAdmissionWaits(MemoryBudget& memory) {
  memory.SetWaitObserver([](CostClass cost, std::chrono::nanoseconds waited) {
    metrics::ObserveAdmissionWait(std::chrono::duration<double>(waited).count());
    metrics::ObserveQueueWait(metrics::Wait::kMemory, cost, waited);
  });
}

// Each listener thread runs an io_context of its own, and each connection lives on one of them, so that a
// request's steps follow each other on one thread. One io_context shared by all of them woke an idle thread
// for nearly every step: about 14 hand-overs a request, each a context switch, and each of those preempted a
// compute thread under load. The first one also accepts.
using ListenerContexts = std::vector<std::unique_ptr<asio::io_context>>;

ListenerContexts MakeListenerContexts(unsigned threads) {
  ListenerContexts listeners;
  for (unsigned i = 0; i < threads; ++i) listeners.push_back(std::make_unique<asio::io_context>(1));
  return listeners;
}

std::vector<asio::io_context*> ContextsOf(const ListenerContexts& listeners) {
  std::vector<asio::io_context*> contexts;
  for (auto& listener : listeners) contexts.push_back(listener.get());
  return contexts;
}

// The image route on the listener: the handler's answer, and the request's figures.
RequestHandler ImageRoute(const ImageHandler& images) {
  return [&images](const ServerRequest& request, ServerResponse& response) -> asio::awaitable<void> {
    RequestMeter meter(request.path);
    ImageAnswer answer =
        co_await images.Handle(request.method, request.path, request.raw_query, request.gone);
    meter.Answered(answer.status);
    response.status = answer.status;
    for (auto& [name, value] : answer.headers) response.SetHeader(name, value);
    response.bytes = std::move(answer.body);
  };
}

// A port that cannot be opened (taken, not permitted) is a failed start: said, and exit status 1.
void OpenPortOrExit(HttpServer& server) {
  if (Result<void> opened = server.Open(6001); !opened) {
    Log(opened.error());
    _exit(1);
  }
}

// The accept loop, and what SIGTERM does: a graceful stop (server.drain_seconds) or an end at once. The two
// share a strand: the stop closes the acceptor there.
void StartAccepting(asio::io_context& io, HttpServer& server, const OperationsSettings& operations) {
  auto accepting = asio::make_strand(io);
  if (operations.drain)
    StartGracefulStop(accepting, server, *operations.drain);
  else
    EndOnSigtermEvenAsFirstProcess();  // as process 1 of a container SIGTERM would otherwise be dropped
  asio::co_spawn(
      accepting,
      [&server]() -> asio::awaitable<void> {
        Result<void> served = co_await server.Serve();
        if (server.drain().draining()) co_return;  // a graceful stop ends the process itself
        // Accepting failed for good: said, and exit status 1 (nothing else ends it).
        Log(served ? Error{"accept: the listener stopped"} : served.error());
        _exit(1);
      },
      asio::detached);
}

// Runs the listener threads, the first on this thread, until serving ends.
void RunListeners(ListenerContexts& listeners) {
  std::vector<std::thread> workers;
  for (size_t i = 1; i < listeners.size(); ++i) {
    workers.emplace_back([&listener = *listeners[i]] {
      auto waiting = asio::make_work_guard(listener);  // for connections, none yet
      listener.run();
    });
  }
  listeners.front()->run();
  for (auto& worker : workers) worker.join();
}

}  // namespace

int main() {
  InstallWebPWorkerThreads();
  LoadConfig();
  logging::EnableSourcePosition();
  RaiseAndLogOpenFileLimit();  // before the listener opens: each connection takes a descriptor
  const OperationsSettings operations = ReadOperationsOrExit();
  if (operations.metrics_listen) StartCounting();

  const unsigned threads = ProcessorCount();
  ListenerContexts listeners = MakeListenerContexts(threads);
  asio::io_context& io = *listeners.front();
  ComputePool compute(threads);
  MysqlConnection db(io);
  (void)db.Init();  // logs its own failure; opening makes no connection, so the start goes on regardless
  // Downloads and bucket reads run on loops of their own (platform/http_client/transfer_loops.h).
  TransferLoops transfers(TransferLoopCount(threads));
  HttpClientOptions download_options;
  download_options.address_guard = operations.address_guard;
  download_options.large_body_bytes = kLargeBodyBytes;
  HttpClient downloads(transfers, download_options);
  const SourceLoader loader{transfers, downloads, compute};
  const MemorySetting memory_setting = ChooseMemoryBudget();
  MemoryBudget memory(memory_setting.bytes);
  if (operations.metrics_listen) CountAdmissionWaits(memory);
  const ImageHandler images(db, loader, compute, memory, ChooseQueueLimit());

  HttpServer server(io, "/img/", ImageRoute(images));
  server.SpreadConnections(ContextsOf(listeners));
  Log("Server is running at http://localhost:6001");
  OpenPortOrExit(server);
  LogMemoryBudget(memory_setting);
  std::unique_ptr<OperatorListener> operator_listener;
  if (operations.metrics_listen) {
    operator_listener = StartOperatorListener(*operations.metrics_listen, compute, memory, db, server);
  }
  StartAccepting(io, server, operations);
  RunListeners(listeners);
  // Serving has ended: leave at once, without tearing down requests that are still in flight.
  _exit(0);
}
