// The event loops of downloads and bucket reads: io_contexts on threads of their own, so that a thousand slow
// transfers wake only these threads and never a listener's. Receiving a large body costs its loop about a
// processor-second per 700 MB (the socket reads and the copy into the body, which touches fresh pages), so
// a flood of large pictures saturates one loop, and every small download on it waited its turn behind the
// large bodies' reads. Several loops, and each new transfer on the one with the fewest large bodies in
// flight, keep small downloads off the busiest loops.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/asio.h"

// What is in flight on one io_context, kept by every HttpClient that runs there (an asio service of the
// io_context, so that clients made per load, such as a bucket's, count on the loop they run on).
class TransferLoad : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit TransferLoad(asio::execution_context& context) : service(context) {}
  static TransferLoad& Of(asio::io_context& io) {
    return asio::use_service<TransferLoad>(static_cast<asio::execution_context&>(io));
  }

  std::atomic<size_t> transfers{0};
  // Transfers whose body was announced, or grew, beyond HttpClientOptions::large_body_bytes.
  std::atomic<size_t> large_bodies{0};

 private:
  void shutdown() override {}
};

class TransferLoops {
 public:
  explicit TransferLoops(size_t count);
  // Every client on the loops must be gone first: the threads are joined once their loops run out of work.
  // (The service ends by _exit and never gets here.)
  ~TransferLoops();
  TransferLoops(const TransferLoops&) = delete;
  TransferLoops& operator=(const TransferLoops&) = delete;

  size_t size() const { return loops_.size(); }
  asio::io_context& loop(size_t index) { return loops_[index]->io; }
  // The loop for a new transfer: the fewest large bodies in flight, then the fewest transfers, then the
  // first (so that downloads one after another stay on one loop and reuse its connections).
  size_t QuietestIndex();
  asio::io_context& Quietest() { return loop(QuietestIndex()); }

 private:
  struct Loop {
    Loop();
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> busy{io.get_executor()};
    std::thread thread;  // last: it runs io
  };
  std::vector<std::unique_ptr<Loop>> loops_;
};

// How many transfer loops a process on `processors` processors runs: one per four of them, one to four.
size_t TransferLoopCount(unsigned processors);
