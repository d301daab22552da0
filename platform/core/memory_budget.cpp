#include "platform/core/memory_budget.h"

#include <algorithm>
#include <memory>
#include <optional>

void MemoryBudget::Change(Reservation& r, int64_t bytes, int waits) {
  const bool held_before = r.held_ > 0, waiting_before = held_before && r.waits_ > 0;
  r.held_ = static_cast<uint64_t>(static_cast<int64_t>(r.held_) + bytes);
  r.waits_ += waits;
  held_ = static_cast<uint64_t>(static_cast<int64_t>(held_) + bytes);
  const bool held_after = r.held_ > 0, waiting_after = held_after && r.waits_ > 0;
  holders_ = holders_ + held_after - held_before;
  waiting_holders_ = waiting_holders_ + waiting_after - waiting_before;
  reserved_.store(held_, std::memory_order_relaxed);
}

void MemoryBudget::PumpLocked(std::vector<Granted>& run) {
  const auto now = std::chrono::steady_clock::now();
  while (!queue_.empty()) {
    Waiter& head = queue_.front();
    const bool fits = held_ + head.bytes <= budget_;
    const bool alone = held_ == head.owner->held_;
    const bool stalled = holders_ > 0 && waiting_holders_ == holders_;
    if (!fits && !alone && !stalled) break;
    Change(*head.owner, static_cast<int64_t>(head.bytes), -1);
    run.push_back({head.id, std::move(head.granted), now - head.since});
    queue_.pop_front();
  }
  waiting_.store(queue_.size(), std::memory_order_relaxed);
}

void MemoryBudget::Run(std::vector<Granted>& run) const {
  for (Granted& g : run) {
    // A growth granted inside the call that asked for it has no callback and did not wait.
    if (observer_) observer_(g.fn ? g.waited : std::chrono::nanoseconds(0));
    if (g.fn) g.fn();
  }
}

MemoryBudget::Reservation::Reservation(MemoryBudget& budget) : budget_(budget) {
  std::lock_guard lock(budget_.mutex_);
  ticket_ = budget_.next_ticket_++;
}

MemoryBudget::Reservation::~Reservation() {
  std::vector<Granted> run;
  {
    std::lock_guard lock(budget_.mutex_);
    // Waits still queued belong to work that ended without them: drop them (their callbacks never run).
    for (auto it = budget_.queue_.begin(); it != budget_.queue_.end();) {
      if (it->owner == this) {
        budget_.Change(*this, 0, -1);
        it = budget_.queue_.erase(it);
      } else {
        ++it;
      }
    }
    budget_.Change(*this, -static_cast<int64_t>(held_), 0);
    budget_.PumpLocked(run);
  }
  budget_.Run(run);
}

uint64_t MemoryBudget::Reservation::bytes() const {
  std::lock_guard lock(budget_.mutex_);
  return held_;
}

bool MemoryBudget::Reservation::GrowOrQueue(uint64_t bytes, std::function<void()> granted, uint64_t* wait) {
  std::vector<Granted> run;
  bool now = false;
  {
    std::lock_guard lock(budget_.mutex_);
    *wait = ++budget_.next_wait_;
    auto at = std::upper_bound(budget_.queue_.begin(), budget_.queue_.end(), ticket_,
                               [](uint64_t t, const Waiter& w) { return t < w.ticket; });
    budget_.Change(*this, 0, +1);
    budget_.queue_.insert(at, Waiter{ticket_, *wait, this, bytes, {}, std::chrono::steady_clock::now()});
    budget_.PumpLocked(run);
    // Granted at once when the pump took it (it is no longer queued); else it waits with its callback.
    now = true;
    for (Waiter& q : budget_.queue_) {
      if (q.id != *wait) continue;
      q.granted = std::move(granted);
      now = false;
    }
  }
  // Others granted by this pump (a stall this growth completed) run their callbacks; ours is the answer.
  budget_.Run(run);
  return now;
}

bool MemoryBudget::Reservation::Withdraw(uint64_t wait) {
  std::vector<Granted> run;
  bool found = false;
  {
    std::lock_guard lock(budget_.mutex_);
    for (auto it = budget_.queue_.begin(); it != budget_.queue_.end(); ++it) {
      if (it->id != wait) continue;
      budget_.Change(*this, 0, -1);
      budget_.queue_.erase(it);
      found = true;
      break;
    }
    // The head may have been held up by this one (its turn, or a stall it now completes).
    if (found) budget_.PumpLocked(run);
  }
  budget_.Run(run);
  return found;
}

void MemoryBudget::Reservation::ShrinkTo(uint64_t bytes) {
  std::vector<Granted> run;
  {
    std::lock_guard lock(budget_.mutex_);
    if (held_ <= bytes) return;
    budget_.Change(*this, -static_cast<int64_t>(held_ - bytes), 0);
    budget_.PumpLocked(run);
  }
  budget_.Run(run);
}

namespace {

// The completion of one awaited growth: run by the grant or by the cancellation, whichever comes first.
template <class Handler>
struct PendingGrowth {
  explicit PendingGrowth(Handler h)
      : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(*handler))) {}
  std::optional<Handler> handler;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
  void Complete(bool granted) {
    asio::post(work.get_executor(), [h = std::move(*handler), granted]() mutable { std::move(h)(granted); });
    handler.reset();
    work.reset();
  }
};

}  // namespace

asio::awaitable<Result<void>> MemoryBudget::Reservation::Grow(uint64_t bytes, CancelSignal* cancel) {
  if (cancel != nullptr && cancel->canceled()) co_return Error{"canceled"};
  CancelSignal::Hook hook;
  const bool granted = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this, bytes, cancel, &hook](auto handler) {
        using Pending = PendingGrowth<decltype(handler)>;
        auto pending = std::make_shared<Pending>(std::move(handler));
        uint64_t wait = 0;
        if (GrowOrQueue(
                bytes, [pending] { pending->Complete(true); }, &wait)) {
          pending->Complete(true);
          return;
        }
        if (cancel != nullptr) {
          hook = cancel->OnCancel([this, wait, pending] {
            if (Withdraw(wait)) pending->Complete(false);
          });
        }
      },
      asio::use_awaitable);
  hook.Reset();
  if (!granted) co_return Error{"canceled"};
  co_return Result<void>{};
}
