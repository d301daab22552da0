// The memory an encode holds beyond its request's upfront reservation, charged to that reservation as the
// encoder's heap grows (EncoderGrowth), and given back when the encode is done.
//
// Never waited for: the encode runs on a pool thread, and a pool thread that waited for memory could wait
// on requests that hold memory and wait for a pool thread. A growth the budget grants now is taken; one it
// does not is queued (in the request's place by its arrival, as every growth) and the encode goes on: the
// memory is in use already, so until the growth is granted the budget runs over by it, and the queued
// growth holds back what arrived after it until there is room; it is owed (memory_budget.h), so
// its request does not count as one that waits for more. Only growth beyond the whole budget stops the
// encode, which then fails with refusal() (the request's over-budget line).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/core/encoder_growth.h"
#include "platform/core/memory_budget.h"
#include "platform/core/result.h"

class EncoderMemory {
 public:
  // `reservation` null: nothing is charged and no growth is refused. `guard` (may be null): held around
  // every change of the reservation, when other threads change it too (ExtraMemory's).
  explicit EncoderMemory(MemoryBudget::Reservation* reservation, std::mutex* guard = nullptr)
      : reservation_(reservation), guard_(guard) {}
  ~EncoderMemory() { GiveBack(); }
  EncoderMemory(const EncoderMemory&) = delete;
  EncoderMemory& operator=(const EncoderMemory&) = delete;

  // For the encode (empty without a reservation); refers to this object.
  EncoderGrowth Growth();
  // What the encode is known to need at most, charged before it starts, as its growth would be, but only as
  // far as the whole budget goes: a bound never stops the encode, only growth it is seen to hold does.
  void Expect(uint64_t bytes);
  // Why the encode was stopped, if it was.
  const std::optional<Error>& refusal() const { return refusal_; }
  // Granted and queued.
  uint64_t charged() const { return charged_; }
  uint64_t queued() const { return queued_; }
  void GiveBack();

 private:
  bool Charge(uint64_t bytes);
  bool ChargeLocked(uint64_t bytes);
  void GiveBackLocked();

  MemoryBudget::Reservation* const reservation_;
  std::mutex* const guard_;
  uint64_t asked_ = 0;    // what the encode asked for in all: charged_ + queued_
  uint64_t charged_ = 0;  // granted
  uint64_t queued_ = 0;   // the growth waiting to be granted (wait_)
  uint64_t wait_ = 0;
  std::optional<Error> refusal_;
};
