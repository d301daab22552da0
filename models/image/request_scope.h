// What one request's load and conversion share: its memory reservation, the signal of its client going
// away, and how long it may wait in a queue.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/core/cancel_signal.h"
#include "platform/core/cost_class.h"
#include "platform/core/log.h"
#include "platform/core/memory_budget.h"

struct RequestScope {
  MemoryBudget::Reservation& memory;
  CancelSignal* gone = nullptr;  // null: the client is never seen to go
  // limits.queue_seconds: how long the request may wait for memory or for a compute thread (none: no end).
  std::optional<std::chrono::steady_clock::duration> queue_limit;
  bool stopped = false;  // a stage found the client gone, logged it and freed what it held
  bool shed = false;     // it waited longer than queue_limit and was given up (with stopped set)

  bool Gone() const { return gone != nullptr && gone->canceled(); }

  // At a stage boundary: when the client has gone, logs where the work stopped and marks it stopped.
  bool StopIfGone(std::string_view stage) {
    if (!Gone()) return false;
    Stopped(stage);
    return true;
  }
  void Stopped(std::string_view stage) {
    Log("客户端已断开", stage);
    stopped = true;
  }

  // Whether a wait of `waited` is beyond the queue limit.
  bool TooLong(std::chrono::steady_clock::duration waited) const {
    return queue_limit && waited > *queue_limit;
  }
  // The request waited too long `stage` (for memory, for a compute thread) and is given up: one line.
  void Shed(std::string_view stage, std::chrono::steady_clock::duration waited, CostClass cost);
};
