// What a GIF conversion holds, and the memory it takes beyond its request's upfront reservation.
//
// Upfront (from the header, before the conversion starts) a request reserves ConversionBytes(): what the
// conversion needs to go on alone, frame by frame, whatever the frames hold: the reader's three canvases,
// the canvases the assembler (or libwebp's encoder) keeps, one lossless encoder at the full canvas (a key
// frame is one) and the encoded output. With that, a running conversion never waits for the budget while
// it holds a pool thread.
//
// What only buys speed (canvases read ahead of the planner, the encoders of helper threads) is taken through
// ExtraMemory: only when it fits at once and no other request waits for room, and given back when done.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/core/memory_budget.h"

// Peak bytes of one lossless encode (method 6, two-thread trials) of `pixels` pixels: a part that grows
// with the histograms up to a bound, and one that grows with the picture (measured, rounded up).
uint64_t EncoderBytes(uint64_t pixels);

// Bytes of one canvas of width x height.
inline uint64_t CanvasBytes(int width, int height) {
  return uint64_t{4} * static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
}

// What a conversion of a GIF of `gif_bytes` bytes with a width x height screen holds besides its input.
uint64_t ConversionBytes(int width, int height, uint64_t gif_bytes);

// Growth of a request's reservation that nothing waits for: shared by a conversion's thread and its helpers.
class ExtraMemory {
 public:
  // `reservation` null: nothing is counted and every TryTake succeeds.
  explicit ExtraMemory(MemoryBudget::Reservation* reservation) : reservation_(reservation) {}
  ~ExtraMemory();  // gives back what is still held
  ExtraMemory(const ExtraMemory&) = delete;
  ExtraMemory& operator=(const ExtraMemory&) = delete;

  // Takes `bytes` when they fit in the budget now and no request waits for room; false otherwise.
  bool TryTake(uint64_t bytes);
  void Give(uint64_t bytes);
  // Whether another request waits for room now (then what is held should go back soon).
  bool OthersWait() const;
  uint64_t held() const;

 private:
  MemoryBudget::Reservation* const reservation_;
  mutable std::mutex mutex_;
  uint64_t held_ = 0;
};
