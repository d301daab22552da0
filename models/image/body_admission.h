// Room in a request's reservation for a download's body as it arrives: the hook of HttpRequest::admit_body.
// A body that does not fit pauses its transfer until the budget grants the room. With a queue limit, a body
// that has waited for room longer than that in all is given up: its transfer is ended (through cancel()) and
// shed() says so.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/core/asio.h"
#include "platform/core/cancel_signal.h"
#include "platform/core/memory_budget.h"
#include "platform/core/result.h"

class BodyAdmission {
 public:
  // `gone` (may be null) ends the transfer too; `limit` is limits.queue_seconds (none: waits are not cut),
  // timed on `executor`.
  BodyAdmission(MemoryBudget::Reservation& memory, CancelSignal* gone,
                std::optional<std::chrono::steady_clock::duration> limit, asio::any_io_executor executor);
  // Takes back a growth still queued (a transfer that ended while it waited).
  ~BodyAdmission();
  BodyAdmission(const BodyAdmission&) = delete;
  BodyAdmission& operator=(const BodyAdmission&) = delete;

  std::function<bool(size_t total, std::function<void()> resume)> Hook() const;
  // The signal for the transfer's `cancel`: fires when the client goes or the body is shed.
  CancelSignal* cancel() const;
  // The bytes granted for the body so far.
  uint64_t admitted() const;
  // How many times the body waited for room so far, and for how long in all (a wait in progress included).
  uint64_t waits() const;
  std::chrono::steady_clock::duration waited() const;
  // Whether the body waited beyond the limit and its transfer was ended for it.
  bool shed() const;
  // Whether a body that broke off with `error` is worth reading once more: its connection ended under it
  // after it had waited for room (more waits than `waits_before`), so that the origin likely gave up on us
  // while the transfer was paused; not when it was shed or its client went.
  bool CutWhileWaiting(const std::optional<Error>& error, uint64_t waits_before) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  CancelSignal::Hook relay_;  // gone -> the transfer's signal
};
