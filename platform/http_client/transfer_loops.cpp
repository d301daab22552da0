/*
 * Runs a fixed set of io_contexts, each on its own thread, and picks one for new work by comparing
 * their load counters.
 */
#include "platform/http_client/transfer_loops.h"

#include <algorithm>
#include <tuple>

asio::execution_context::id TransferLoad::id;

// The work guard already exists when the thread starts, so run() does not return while the loop is
// idle.
TransferLoops::Loop::Loop() : thread([this] { io.run(); }) {}

TransferLoops::TransferLoops(size_t count) {
  for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) loops_.push_back(std::make_unique<Loop>());
}

TransferLoops::~TransferLoops() {
  // Every guard is released before the first join, so the loops wind down side by side.
  for (auto& loop : loops_) loop->busy.reset();
  for (auto& loop : loops_) loop->thread.join();
}

size_t TransferLoops::QuietestIndex() {
  size_t best = 0;
  std::tuple<size_t, size_t> best_load{SIZE_MAX, SIZE_MAX};
  for (size_t i = 0; i < loops_.size(); ++i) {
    const TransferLoad& load = TransferLoad::Of(loops_[i]->io);
    std::tuple<size_t, size_t> this_load{load.large_bodies.load(std::memory_order_relaxed),
                                         load.transfers.load(std::memory_order_relaxed)};
    // Strictly less, so a tie keeps the earlier loop: loads (1,2), (0,5), (0,5) give index 1.
    if (this_load < best_load) {
      best = i;
      best_load = this_load;
    }
  }
  return best;
}

// Rounds up: 5 processors give 2 loops, and 0 is raised to 1.
size_t TransferLoopCount(unsigned processors) { return std::clamp<size_t>((processors + 3) / 4, 1, 4); }
