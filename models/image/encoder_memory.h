// The memory an encode holds beyond its request's upfront reservation (WebPEncoderBytes), charged to that
// reservation as libwebp's heap grows (EncoderGrowth, webp_encode.h), and given back when the encode is
// done.
//
// Never waited for: the encode runs on a pool thread, and a pool thread that waited for memory could wait
// on requests that hold memory and wait for a pool thread. A growth the budget grants now is taken; one it
// does not is queued (in the request's place by its arrival, as every growth) and the encode goes on: the
// memory is in use already, so until the growth is granted the budget runs over by it, and the queued
// growth holds back what arrived after it until there is room. Only growth beyond the whole budget stops the
// encode, which then fails with refusal() (the request's over-budget line).
#pragma once

#include <cstdint>
#include <optional>

#include "models/image/webp_encode.h"
#include "platform/core/memory_budget.h"
#include "platform/core/result.h"

class EncoderMemory {
 public:
  // `reservation` null: nothing is charged and no growth is refused.
  explicit EncoderMemory(MemoryBudget::Reservation* reservation) : reservation_(reservation) {}
  ~EncoderMemory() { GiveBack(); }
  EncoderMemory(const EncoderMemory&) = delete;
  EncoderMemory& operator=(const EncoderMemory&) = delete;

  // For the encode (empty without a reservation); refers to this object.
  EncoderGrowth Growth();
  // Why the encode was stopped, if it was.
  const std::optional<Error>& refusal() const { return refusal_; }
  // Granted and queued.
  uint64_t charged() const { return charged_; }
  uint64_t queued() const { return queued_; }
  void GiveBack();

 private:
  bool Charge(uint64_t bytes);

  MemoryBudget::Reservation* const reservation_;
  uint64_t asked_ = 0;    // what the encode asked for in all: charged_ + queued_
  uint64_t charged_ = 0;  // granted
  uint64_t queued_ = 0;   // the growth waiting to be granted (wait_)
  uint64_t wait_ = 0;
  std::optional<Error> refusal_;
};
