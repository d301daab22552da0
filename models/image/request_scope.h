// What one request's load and conversion share: its memory reservation, the signal of its client going
// away, and the conversion it asks for (so that the conversion's buffers are reserved with the decoded
// picture, from the header, before any pixel is allocated).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/cancel_signal.h"
#include "platform/core/log.h"
#include "platform/core/memory_budget.h"

struct RequestScope {
  MemoryBudget::Reservation& memory;
  CancelSignal* gone = nullptr;  // null: the client is never seen to go
  int64_t width = 0;
  int64_t height = 0;
  std::string fit;
  bool stopped = false;  // a stage found the client gone, logged it and freed what it held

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
};
