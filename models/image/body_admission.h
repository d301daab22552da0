// Room in a request's reservation for a download's body as it arrives: the hook of HttpRequest::admit_body.
// A body that does not fit pauses its transfer until the budget grants the room.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/core/memory_budget.h"

class BodyAdmission {
 public:
  explicit BodyAdmission(MemoryBudget::Reservation& memory);
  // Takes back a growth still queued (a transfer that ended while it waited).
  ~BodyAdmission();
  BodyAdmission(const BodyAdmission&) = delete;
  BodyAdmission& operator=(const BodyAdmission&) = delete;

  std::function<bool(size_t total, std::function<void()> resume)> Hook() const;
  // The bytes granted for the body so far.
  uint64_t admitted() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
