#include "models/image/body_admission.h"

#include <mutex>

#include "models/image/work_cost.h"
#include "platform/http_client/http_messages.h"

using Clock = std::chrono::steady_clock;

struct BodyAdmission::State : std::enable_shared_from_this<BodyAdmission::State> {
  State(MemoryBudget::Reservation& m, std::optional<Clock::duration> l, asio::any_io_executor executor)
      : memory(m), limit(l) {
    if (limit) timer.emplace(std::move(executor));
  }
  MemoryBudget::Reservation& memory;
  const std::optional<Clock::duration> limit;
  CancelSignal stop;  // the transfer's
  std::mutex mutex;
  uint64_t granted = 0;
  std::optional<uint64_t> pending;  // the queued growth
  Clock::time_point since;          // when it was queued
  uint64_t waits = 0;
  Clock::duration waited{};  // by the waits that ended
  bool shed = false;
  std::optional<asio::steady_timer> timer;  // the limit of a wait; used under the mutex only

  // The budget is called outside the mutex, here and in Expire(): the grants it makes run other bodies'
  // callbacks, which take their own mutex, and two bodies doing so at once must not wait on each other.
  bool Admit(size_t total, std::function<void()> resume) {
    uint64_t from = 0;
    {
      std::lock_guard lock(mutex);
      if (total <= granted) return true;
      if (pending || shed) return false;
      from = granted;
    }
    // A body announced (or grown) beyond a large picture's is large work from its first byte on: it waits
    // with large work and holds at most large work's share, until the header tells the class for sure.
    if (BodyCostClass(total) == CostClass::kLarge) memory.SetClass(CostClass::kLarge);
    uint64_t wait = 0;
    auto on_grant = [weak = weak_from_this(), total, resume = std::move(resume)] {
      if (auto self = weak.lock()) {
        {
          std::lock_guard lock(self->mutex);
          self->granted = std::max<uint64_t>(self->granted, total);
          self->EndWaitLocked();
        }
        resume();
      }
    };
    const bool now = memory.GrowOrQueue(total - from, std::move(on_grant), &wait);
    std::lock_guard lock(mutex);
    if (now) {
      granted = std::max<uint64_t>(granted, total);
      return true;
    }
    ++waits;
    if (granted >= total) return false;  // granted already by another thread: its resume is on its way
    pending = wait;
    since = Clock::now();
    if (timer) {
      // The limit counts every wait of the body: what earlier ones took is left out of this one.
      timer->expires_after(*limit > waited ? *limit - waited : Clock::duration{});
      timer->async_wait([weak = weak_from_this(), n = waits](const boost::system::error_code& ec) {
        if (auto self = weak.lock(); self && !ec) self->Expire(n);
      });
    }
    return false;
  }

  void EndWaitLocked() {
    if (!pending) return;
    pending.reset();
    waited += Clock::now() - since;
    if (timer) timer->cancel();
  }

  // The limit passed during wait `n`: its growth, still queued, is taken back and the transfer ended (it is
  // paused, waiting for a grant that will not come now). A grant already on its way wins.
  void Expire(uint64_t n) {
    uint64_t wait = 0;
    {
      std::lock_guard lock(mutex);
      if (!pending || waits != n) return;
      wait = *pending;
    }
    if (!memory.Withdraw(wait)) return;
    {
      std::lock_guard lock(mutex);
      EndWaitLocked();
      shed = true;
    }
    stop.Cancel();
  }
};

BodyAdmission::BodyAdmission(MemoryBudget::Reservation& memory, CancelSignal* gone,
                             std::optional<Clock::duration> limit, asio::any_io_executor executor)
    : state_(std::make_shared<State>(memory, limit, std::move(executor))) {
  if (gone != nullptr) relay_ = gone->OnCancel([state = state_.get()] { state->stop.Cancel(); });
}

BodyAdmission::~BodyAdmission() {
  relay_.Reset();
  std::optional<uint64_t> pending;
  {
    std::lock_guard lock(state_->mutex);
    pending = state_->pending;
    if (state_->timer) state_->timer->cancel();
  }
  // Outside the mutex, as in Expire(); a grant already on its way finds the body's transfer gone.
  if (pending) state_->memory.Withdraw(*pending);
}

std::function<bool(size_t, std::function<void()>)> BodyAdmission::Hook() const {
  return [state = state_](size_t total, std::function<void()> resume) {
    return state->Admit(total, std::move(resume));
  };
}

CancelSignal* BodyAdmission::cancel() const { return &state_->stop; }

uint64_t BodyAdmission::admitted() const {
  std::lock_guard lock(state_->mutex);
  return state_->granted;
}

uint64_t BodyAdmission::waits() const {
  std::lock_guard lock(state_->mutex);
  return state_->waits;
}

Clock::duration BodyAdmission::waited() const {
  std::lock_guard lock(state_->mutex);
  return state_->waited + (state_->pending ? Clock::now() - state_->since : Clock::duration{});
}

bool BodyAdmission::shed() const {
  std::lock_guard lock(state_->mutex);
  return state_->shed;
}

bool BodyAdmission::CutWhileWaiting(const std::optional<Error>& error, uint64_t waits_before) const {
  if (!error || error->code != kBodyCutOff || state_->stop.canceled()) return false;
  return waits() > waits_before;
}
