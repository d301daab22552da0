#include "models/animation/conversion_memory.h"

#include <algorithm>

uint64_t EncoderFloorBytes(uint64_t pixels) { return pixels * 20; }

uint64_t ConversionBytes(int width, int height, uint64_t gif_bytes) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t canvas = CanvasBytes(width, height);
  // The reader's frame, current and previous canvases; then the larger of what the sinks keep at their
  // least read-ahead: the assembler's frame and its previous one (plus the one-frame case's first canvas),
  // libwebp's encoder its own current, previous and disposed canvases and a candidate's copy. The output:
  // the encoded frames, held by the muxer and copied twice on the way out, a few times the GIF's size.
  return 3 * canvas + 5 * canvas +
         EncoderFloorBytes(uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height)) +
         4 * gif_bytes;
}

ExtraMemory::~ExtraMemory() {
  std::lock_guard lock(mutex_);
  if (reservation_ != nullptr && held_ > 0) reservation_->ShrinkTo(reservation_->bytes() - held_);
}

bool ExtraMemory::TryTake(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (reservation_ == nullptr) return true;
  const MemoryBudget& budget = reservation_->budget();
  // The budget would grant a lone request beyond its size: speed is not worth that, so fit is checked here.
  if (budget.Waiting() > 0 || budget.Reserved() + bytes > budget.budget()) return false;
  uint64_t wait = 0;
  // Queued (another request came in between): taken back at once, unless it was granted meanwhile.
  if (!reservation_->GrowOrQueue(
          bytes, [] {}, &wait) &&
      reservation_->Withdraw(wait))
    return false;
  held_ += bytes;
  return true;
}

void ExtraMemory::Give(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (reservation_ == nullptr) return;
  bytes = std::min(bytes, held_);
  held_ -= bytes;
  reservation_->ShrinkTo(reservation_->bytes() - bytes);
}

bool ExtraMemory::OthersWait() const {
  return reservation_ != nullptr && reservation_->budget().Waiting() > 0;
}

uint64_t ExtraMemory::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}
