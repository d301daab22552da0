#include "models/image/body_admission.h"

#include <mutex>
#include <optional>

#include "models/image/work_cost.h"

struct BodyAdmission::State : std::enable_shared_from_this<BodyAdmission::State> {
  explicit State(MemoryBudget::Reservation& m) : memory(m) {}
  MemoryBudget::Reservation& memory;
  std::mutex mutex;
  uint64_t granted = 0;
  std::optional<uint64_t> pending;  // the queued growth

  bool Admit(size_t total, std::function<void()> resume) {
    std::lock_guard lock(mutex);
    if (total <= granted) return true;
    if (pending) return false;
    // A body announced (or grown) beyond a large picture's is large work from its first byte on: it waits
    // with large work and holds at most large work's share, until the header tells the class for sure.
    if (BodyCostClass(total) == CostClass::kLarge) memory.SetClass(CostClass::kLarge);
    uint64_t wait = 0;
    auto on_grant = [weak = weak_from_this(), total, resume = std::move(resume)] {
      if (auto self = weak.lock()) {
        {
          std::lock_guard lock(self->mutex);
          self->granted = std::max<uint64_t>(self->granted, total);
          self->pending.reset();
        }
        resume();
      }
    };
    if (memory.GrowOrQueue(total - granted, std::move(on_grant), &wait)) {
      granted = total;
      return true;
    }
    pending = wait;
    return false;
  }
};

BodyAdmission::BodyAdmission(MemoryBudget::Reservation& memory) : state_(std::make_shared<State>(memory)) {}

BodyAdmission::~BodyAdmission() {
  std::lock_guard lock(state_->mutex);
  if (state_->pending) state_->memory.Withdraw(*state_->pending);
}

std::function<bool(size_t, std::function<void()>)> BodyAdmission::Hook() const {
  return [state = state_](size_t total, std::function<void()> resume) {
    return state->Admit(total, std::move(resume));
  };
}

uint64_t BodyAdmission::admitted() const {
  std::lock_guard lock(state_->mutex);
  return state_->granted;
}
