// What a GIF conversion holds, and the memory it takes beyond its request's upfront reservation.
//
// Upfront (from the header, before the conversion starts) a request reserves ConversionBytes(): what the
// conversion holds for its whole length, whatever the frames hold: the reader's three canvases, the
// canvases the assembler (or libwebp's encoder) keeps, what every lossless encode of the full canvas holds
// (EncoderFloorBytes) and the encoded output.
//
// What the encoder of the conversion's own thread holds beyond that floor is charged encode by encode
// (EncoderMemory, through ExtraMemory's lock): before each encode starts, the most it may hold
// (LosslessEncodeBytes: libwebp allocates its histograms between two of its progress reports and holds them
// for as long as they take to cluster, 0.3 s for a 200x150 noisy frame), then the candidate's heap growth at
// each progress report where it goes beyond that; kept at the most one encode has needed until the
// conversion ends. That growth is never
// waited for (the conversion holds a pool thread, and a pool thread waiting for memory could wait on requests
// that wait for a pool thread): what the budget does not grant at once is queued in the request's place, and
// the budget runs over by it until it is granted.
//
// What only buys speed (canvases read ahead of the planner, the encoders of helper threads: the most each
// encode may hold, LosslessEncodeBytes) is taken through ExtraMemory: only when it fits at once and no other
// request waits for room, and given back when done.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/core/memory_budget.h"

// What every lossless encode of `pixels` pixels holds from its start to its end: the hash chain and the
// copy of the pixels of each of its two trial encoders (4 + 4 bytes a pixel each), and the candidate's own
// picture (4). Part of the upfront reservation, for the conversion's own encoder at the full canvas (the
// first frame's and the key frames' encodes are of the full canvas); LosslessEncodeBytes() is at least this.
uint64_t EncoderFloorBytes(uint64_t pixels);

// Bytes of one canvas of width x height.
inline uint64_t CanvasBytes(int width, int height) {
  return uint64_t{4} * static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
}

// What a conversion of a GIF of `gif_bytes` bytes with a width x height screen holds besides its input and
// its encoders.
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
  // For the growth charged as it is held (EncoderMemory): the reservation (may be null) and the lock to hold
  // around every change of it.
  MemoryBudget::Reservation* reservation() const { return reservation_; }
  std::mutex& guard() const { return mutex_; }

 private:
  MemoryBudget::Reservation* const reservation_;
  mutable std::mutex mutex_;
  uint64_t held_ = 0;
};
