#include "platform/core/encoder_memory.h"

#include <string>

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

}  // namespace

EncoderGrowth EncoderMemory::Growth() {
  if (reservation_ == nullptr) return {};
  return [this](uint64_t bytes) { return Charge(bytes); };
}

bool EncoderMemory::Charge(uint64_t bytes) {
  if (bytes <= asked_) return true;
  if (guard_ == nullptr) return ChargeLocked(bytes);
  std::lock_guard lock(*guard_);
  return ChargeLocked(bytes);
}

void EncoderMemory::Expect(uint64_t bytes) {
  if (reservation_ == nullptr || bytes <= asked_) return;
  std::unique_lock<std::mutex> lock;
  if (guard_ != nullptr) lock = std::unique_lock(*guard_);
  const uint64_t held = reservation_->bytes(), budget = reservation_->budget().budget();
  const uint64_t room = budget > held + queued_ ? budget - held - queued_ : 0;
  if (bytes > asked_ + room) bytes = asked_ + room;
  if (bytes > asked_) ChargeLocked(bytes);
}

bool EncoderMemory::ChargeLocked(uint64_t bytes) {
  const uint64_t held = reservation_->bytes(), budget = reservation_->budget().budget();
  if (held + queued_ + (bytes - asked_) > budget) {
    // The request's refusal line, as for work known too large before it starts.
    refusal_ =
        Error{"needs " + std::to_string((held + queued_ + bytes - asked_ + kMiB - 1) / kMiB) +
              " MiB of memory, more than the whole budget of " + std::to_string(budget / kMiB) + " MiB"};
    return false;
  }
  // One growth queued at a time: the one queued before is asked again with this one, unless it was granted.
  uint64_t more = bytes - asked_;
  if (queued_ > 0) {
    if (reservation_->Withdraw(wait_))
      more += queued_;
    else
      charged_ += queued_;
    queued_ = 0;
  }
  if (reservation_->GrowOrQueue(
          more, [] {}, &wait_, /*owed=*/true))
    charged_ += more;
  else
    queued_ = more;
  asked_ = bytes;
  return true;
}

void EncoderMemory::GiveBack() {
  if (reservation_ == nullptr) return;
  if (guard_ == nullptr) return GiveBackLocked();
  std::lock_guard lock(*guard_);
  GiveBackLocked();
}

void EncoderMemory::GiveBackLocked() {
  // A queued growth that can no longer be taken back was granted.
  if (queued_ > 0 && !reservation_->Withdraw(wait_)) charged_ += queued_;
  const uint64_t held = reservation_->bytes();
  if (charged_ > 0) reservation_->ShrinkTo(held > charged_ ? held - charged_ : 0);
  asked_ = charged_ = queued_ = 0;
}
