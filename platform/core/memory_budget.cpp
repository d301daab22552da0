/*
 * Counts the bytes held per reservation, per class and in total, and hands free room to queued
 * growths. Calls that ask for room or free it take the mutex, alter a queue or an amount, let
 * PumpLocked move what can be granted into a local list, unlock, and only then run the callbacks
 * from that list. The order matters because a callback may call back into the budget, whose mutex
 * is not recursive. Grow builds on this: it turns the callback of GrowOrQueue into the resumption
 * of a coroutine, which a cancellation or a time limit can bring about instead.
 */
#include "platform/core/memory_budget.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

// Call with the lock held, and while `r.cost_` is still the class the reservation is counted
// under. The state before and after is compared, so one routine serves growth, release and changes
// of the wait count. A reservation that holds nothing and has one wait, granted 10 bytes with
// `waits` -1, adds one holder and no waiting holder; with a second wait queued it would add one of
// each.
void MemoryBudget::Change(Reservation& r, int64_t bytes, int waits) {
  Holding& of = holding_[Index(r.cost_)];
  const bool held_before = r.held_ > 0, waiting_before = held_before && r.waits_ > 0;
  r.held_ = static_cast<uint64_t>(static_cast<int64_t>(r.held_) + bytes);
  r.waits_ += waits;
  held_ = static_cast<uint64_t>(static_cast<int64_t>(held_) + bytes);
  of.bytes = static_cast<uint64_t>(static_cast<int64_t>(of.bytes) + bytes);
  const bool held_after = r.held_ > 0, waiting_after = held_after && r.waits_ > 0;
  holders_ = holders_ + held_after - held_before;
  waiting_holders_ = waiting_holders_ + waiting_after - waiting_before;
  of.holders = of.holders + held_after - held_before;
  of.waiting_holders = of.waiting_holders + waiting_after - waiting_before;
  reserved_.store(held_, std::memory_order_relaxed);
}

std::deque<MemoryBudget::Waiter>& MemoryBudget::QueueOf(const Reservation& r) {
  return queues_[Index(r.cost_)];
}

bool MemoryBudget::AdmitsLocked(CostClass c, const Waiter& head) const {
  const bool fits_whole = held_ + head.bytes <= budget_;
  // Only the owner itself holds memory, or nobody does, so no release by others could ever make
  // room: the growth passes even beyond the budget.
  const bool alone = held_ == head.owner->held_;
  if (alone) return true;
  const Holding& large = holding_[Index(CostClass::kLarge)];
  if (c == CostClass::kSmall) {
    // The oldest large waiter that waits only for room in the whole budget (its share has room, or it is
    // alone in its class) keeps its room.
    uint64_t kept = 0;
    const auto& large_queue = queues_[Index(CostClass::kLarge)];
    if (!large_queue.empty()) {
      const Waiter& first = large_queue.front();
      // With a budget of 100, a large share of 50, 20 held by large work and 40 by small, a large
      // front asking for 30 keeps 30: a small growth of 10 passes (60 + 10 + 30), one of 15 waits.
      // A large front held up by its share keeps nothing, as room left by small work would not
      // help it.
      if (large.bytes + first.bytes <= large_share_ || large.bytes == first.owner->held_) kept = first.bytes;
    }
    return held_ + head.bytes + kept <= budget_;
  }
  if (!fits_whole) return false;
  // Also true when no large work holds anything, so a first large growth may exceed the share as
  // long as it fits the whole budget.
  const bool alone_in_class = large.bytes == head.owner->held_;
  // Owed growths are not counted as waits, so a large holder with only those queued keeps the
  // class from being stalled.
  const bool class_stalled = large.holders > 0 && large.waiting_holders == large.holders;
  return large.bytes + head.bytes <= large_share_ || alone_in_class || class_stalled;
}

// Makes no check of its own: the caller has decided that the front may go. The callback is moved
// out before the pop, which ends the life of `head`.
void MemoryBudget::GrantFrontLocked(CostClass c, std::chrono::steady_clock::time_point now,
                                    std::vector<Granted>& run) {
  auto& queue = queues_[Index(c)];
  Waiter& head = queue.front();
  // An owed waiter was never added to its owner's waits, so its grant takes none off.
  Change(*head.owner, static_cast<int64_t>(head.bytes), head.owed ? 0 : -1);
  run.push_back({head.id, std::move(head.granted), now - head.since, c});
  queue.pop_front();
}

void MemoryBudget::PumpLocked(std::vector<Granted>& run) {
  const auto now = std::chrono::steady_clock::now();
  // A grant in one class can change what the other may take, so both are tried again until a round
  // grants nothing. Each grant removes a waiter, which bounds the loop.
  for (;;) {
    bool granted = false;
    for (CostClass c : {CostClass::kSmall, CostClass::kLarge}) {
      auto& queue = queues_[Index(c)];
      while (!queue.empty() && AdmitsLocked(c, queue.front())) {
        GrantFrontLocked(c, now, run);
        granted = true;
      }
    }
    if (granted) continue;
    // Every holder waits for more: nothing could free room, so the oldest waiter of all goes on.
    const bool stalled = holders_ > 0 && waiting_holders_ == holders_;
    auto& small = queues_[Index(CostClass::kSmall)];
    auto& large = queues_[Index(CostClass::kLarge)];
    if (!stalled || (small.empty() && large.empty())) break;
    // Tickets come from one counter for both classes, so the two fronts can be compared directly.
    const bool small_first = large.empty() || (!small.empty() && small.front().ticket < large.front().ticket);
    // Just one waiter goes beyond the rules before they are tried again, as its owner may now have
    // no wait left, which ends the stall.
    GrantFrontLocked(small_first ? CostClass::kSmall : CostClass::kLarge, now, run);
  }
  // The lengths are published only here, so code that alters a queue has to pump before it
  // unlocks, or Waiting() keeps showing the old figure.
  for (CostClass c : {CostClass::kSmall, CostClass::kLarge})
    waiting_[Index(c)].store(queues_[Index(c)].size(), std::memory_order_relaxed);
}

// Call after the unlock. It works from the list alone, whose entries do not refer to the
// reservations they were granted to.
void MemoryBudget::Run(std::vector<Granted>& run) const {
  for (Granted& g : run) {
    // A growth granted inside the call that asked for it has no callback and did not wait.
    if (observer_) observer_(g.cost, g.fn ? g.waited : std::chrono::nanoseconds(0));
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
    auto& queue = budget_.QueueOf(*this);
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->owner == this) {
        budget_.Change(*this, 0, -1);
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
    // The memory is released only after this reservation's own waiters have left the queue, so the
    // pump cannot grant anything to an object that is going away.
    budget_.Change(*this, -static_cast<int64_t>(held_), 0);
    budget_.PumpLocked(run);
  }
  budget_.Run(run);
}

// Takes the lock because a grant made on another thread can change the amount at any moment.
uint64_t MemoryBudget::Reservation::bytes() const {
  std::lock_guard lock(budget_.mutex_);
  return held_;
}

CostClass MemoryBudget::Reservation::cost() const {
  std::lock_guard lock(budget_.mutex_);
  return cost_;
}

void MemoryBudget::Reservation::SetClass(CostClass c) {
  std::vector<Granted> run;
  {
    std::lock_guard lock(budget_.mutex_);
    if (cost_ == c) return;
    std::deque<Waiter> moved;
    auto& from = budget_.QueueOf(*this);
    for (auto it = from.begin(); it != from.end();) {
      if (it->owner != this) {
        ++it;
        continue;
      }
      moved.push_back(std::move(*it));
      it = from.erase(it);
    }
    // Copied first, because Change rewrites the very fields these amounts are read from.
    const uint64_t held = held_;
    const int waits = waits_;
    // Everything is taken out under the old class and put back under the new one; switching
    // `cost_` in between keeps both classes' counts matched to their members.
    budget_.Change(*this, -static_cast<int64_t>(held), -waits);
    cost_ = c;
    budget_.Change(*this, static_cast<int64_t>(held), waits);
    auto& to = budget_.QueueOf(*this);
    for (Waiter& w : moved) {
      // upper_bound places a waiter behind those with an equal ticket, so several growths of this
      // reservation keep their order.
      auto at = std::upper_bound(to.begin(), to.end(), w.ticket,
                                 [](uint64_t t, const Waiter& q) { return t < q.ticket; });
      to.insert(at, std::move(w));
    }
    budget_.PumpLocked(run);
  }
  budget_.Run(run);
}

bool MemoryBudget::Reservation::GrowOrQueue(uint64_t bytes, std::function<void()> granted, uint64_t* wait,
                                            bool owed) {
  std::vector<Granted> run;
  bool now = false;
  {
    std::lock_guard lock(budget_.mutex_);
    *wait = ++budget_.next_wait_;
    auto& queue = budget_.QueueOf(*this);
    // Even a growth that would fit is queued by ticket first, so it cannot pass an older waiter of
    // its class. With 3, 5 and 8 queued, another growth of ticket 5 goes just before 8.
    auto at = std::upper_bound(queue.begin(), queue.end(), ticket_,
                               [](uint64_t t, const Waiter& w) { return t < w.ticket; });
    // Counted before the pump, since this wait may be the one that completes a stall.
    budget_.Change(*this, 0, owed ? 0 : +1);
    // The callback stays empty until the pump is over; an empty one tells Run that the growth was
    // granted within this call.
    queue.insert(at, Waiter{ticket_, *wait, this, bytes, {}, std::chrono::steady_clock::now(), owed});
    budget_.PumpLocked(run);
    // Granted at once when the pump took it (it is no longer queued); else it waits with its callback.
    now = true;
    // Ids are unique, so finding this one means that it still waits. If it is gone, `granted` is
    // dropped without being run and the return value alone reports the grant.
    for (Waiter& q : budget_.QueueOf(*this)) {
      if (q.id != *wait) continue;
      q.granted = std::move(granted);
      now = false;
    }
  }
  // Others granted by this pump (a stall this growth completed) run their callbacks; ours is the answer.
  budget_.Run(run);
  return now;
}

// False for a growth of this reservation means that it was granted already: the bytes are held,
// and the caller has to count them.
bool MemoryBudget::Reservation::Withdraw(uint64_t wait) {
  std::vector<Granted> run;
  bool found = false;
  {
    std::lock_guard lock(budget_.mutex_);
    auto& queue = budget_.QueueOf(*this);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (it->id != wait) continue;
      budget_.Change(*this, 0, it->owed ? 0 : -1);
      queue.erase(it);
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
    // Nothing would be freed, so no waiter could gain; the test also keeps the subtraction below
    // from wrapping.
    if (held_ <= bytes) return;
    budget_.Change(*this, -static_cast<int64_t>(held_ - bytes), 0);
    budget_.PumpLocked(run);
  }
  budget_.Run(run);
}

namespace {

// The completion of one awaited growth: run by the grant, the cancellation or the time limit, whichever
// comes first (the others then find it done).
template <class Handler>
struct PendingGrowth {
  // The work guard keeps the handler's executor from running out of work while the growth waits in
  // a queue that the executor knows nothing of. It reads `handler`, which therefore has to be
  // declared first.
  explicit PendingGrowth(Handler h)
      : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(*handler))) {}
  std::mutex mutex;
  std::optional<Handler> handler;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
  bool Done() {
    std::lock_guard lock(mutex);
    return !handler;
  }
  void Complete(int outcome) {
    std::lock_guard lock(mutex);
    if (!handler) return;
    // Posted instead of called, so the coroutine resumes on its own executor and not inside the
    // grant, nor under this mutex.
    asio::post(work.get_executor(), [h = std::move(*handler), outcome]() mutable { std::move(h)(outcome); });
    // Moving out of an optional leaves it engaged; the reset is what marks the growth as done.
    handler.reset();
    work.reset();
  }
};

}  // namespace

asio::awaitable<Result<void>> MemoryBudget::Reservation::Grow(
    uint64_t bytes, CancelSignal* cancel, std::optional<std::chrono::steady_clock::duration> limit) {
  // Checked before queueing, so a request that is already canceled takes no place and no memory.
  if (cancel != nullptr && cancel->canceled()) co_return Error{"canceled", kCanceled};
  CancelSignal::Hook hook;
  std::optional<asio::steady_timer> timer;
  if (limit) timer.emplace(co_await asio::this_coro::executor, *limit);
  const int outcome = co_await asio::async_initiate<decltype(asio::use_awaitable), void(int)>(
      [this, bytes, cancel, &hook, &timer](auto handler) {
        using Pending = PendingGrowth<decltype(handler)>;
        // Shared, because the grant callback, the cancel hook and the timer may each hold it, and
        // whichever runs last must still find it.
        auto pending = std::make_shared<Pending>(std::move(handler));
        uint64_t wait = 0;
        if (GrowOrQueue(
                bytes, [pending] { pending->Complete(0); }, &wait)) {
          pending->Complete(0);
          return;
        }
        if (cancel != nullptr) {
          hook = cancel->OnCancel([this, wait, pending] {
            // Withdraw settles the race with a grant: only a growth still queued is reported as
            // canceled; otherwise the grant's own callback completes it.
            if (Withdraw(wait)) pending->Complete(kCanceled);
          });
        }
        if (timer) {
          timer->async_wait([this, wait, pending](const boost::system::error_code& ec) {
            // Done: the growth was granted, and the reservation may be gone already.
            if (!ec && !pending->Done() && Withdraw(wait)) pending->Complete(kTimedOut);
          });
        }
      },
      asio::use_awaitable);
  hook.Reset();
  // Canceling makes a pending wait end with an error, which its handler ignores; one that had
  // already expired is stopped by Done().
  if (timer) timer->cancel();
  if (outcome == kCanceled) co_return Error{"canceled", kCanceled};
  if (outcome == kTimedOut) co_return Error{"waited too long for memory", kTimedOut};
  co_return Result<void>{};
}
