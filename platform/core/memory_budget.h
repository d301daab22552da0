// The memory budget of the work of requests. Each request holds one Reservation that grows stage by stage
// before the stage allocates (the body as it arrives, the decoded picture from its header, the resampler's
// and encoder's buffers from the planned sizes) and gives everything back when it goes.
//
//   MemoryBudget budget(1024 << 20);
//   MemoryBudget::Reservation held(budget);          // the request's place in the order of arrival
//   if (!co_await held.Grow(bytes, &gone)) ...        // waits until it fits, or the client is gone
//   held.ShrinkTo(smaller);                           // a stage freed its buffers
//
// Each reservation is of a cost class (small unless its owner says otherwise, SetClass), and each class waits
// in a queue of its own, first come, first served by the order in which requests opened their reservation,
// so a request that already holds memory and needs more is served before requests of its class that arrived
// after it. Only the oldest waiter of a class is ever granted. Large work holds at most `large_share` of the
// budget, so small work always has the rest; small work in turn leaves room for the oldest large waiter that
// waits only for room in the whole budget, so large work is never starved by a stream of small work.
//
// The oldest waiter of a class is granted when it fits (the whole budget and, for large work, its share);
// when nothing else holds any memory (a request larger than the whole budget runs alone: callers that can
// tell refuse such work first); large work that is alone in its class, or whose class's holders are all
// waiting for more, when it fits the whole budget; and, when every request that holds memory is itself
// waiting for more, the oldest waiter of all goes on beyond the budget: nothing else could free room, so at
// most that one request's need is ever held above the budget.
//
// For figures: Reserved(), budget() and Waiting() are cheap reads, and SetWaitObserver() gives the wait of
// every admission (zero when it fitted at once) with its class, called on the thread that granted it,
// outside the lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/asio.h"
#include "platform/core/cancel_signal.h"
#include "platform/core/cost_class.h"
#include "platform/core/result.h"

class MemoryBudget {
 public:
  using WaitObserver = std::function<void(CostClass, std::chrono::nanoseconds)>;
  class Reservation;

  // `large_share`: what large work may hold at most (half of the budget when not given).
  explicit MemoryBudget(uint64_t bytes) : MemoryBudget(bytes, bytes / 2) {}
  MemoryBudget(uint64_t bytes, uint64_t large_share) : budget_(bytes), large_share_(large_share) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  uint64_t budget() const { return budget_; }
  // Bytes held by all reservations now (relaxed; may run above budget() by one request, see above).
  uint64_t Reserved() const { return reserved_.load(std::memory_order_relaxed); }
  uint64_t large_share() const { return large_share_; }
  // Requests waiting for room now, in all or in one class (relaxed).
  size_t Waiting() const { return Waiting(CostClass::kSmall) + Waiting(CostClass::kLarge); }
  size_t Waiting(CostClass c) const { return waiting_[Index(c)].load(std::memory_order_relaxed); }
  // Set before the first reservation; called once per admission with the time it waited.
  void SetWaitObserver(WaitObserver observer) { observer_ = std::move(observer); }

 private:
  struct Waiter {
    uint64_t ticket;
    uint64_t id;
    Reservation* owner;
    uint64_t bytes;
    std::function<void()> granted;
    std::chrono::steady_clock::time_point since;
    bool owed = false;  // not counted in its owner's waits_
  };
  struct Granted {
    uint64_t id;
    std::function<void()> fn;
    std::chrono::nanoseconds waited;
    CostClass cost;
  };
  // What the holders of one class hold, under the lock.
  struct Holding {
    uint64_t bytes = 0;
    size_t holders = 0;          // reservations holding any memory
    size_t waiting_holders = 0;  // of those, the ones with a wait queued
  };

  static size_t Index(CostClass c) { return static_cast<size_t>(c); }
  // Whether the oldest waiter of class `c` may be granted now (see above).
  bool AdmitsLocked(CostClass c, const Waiter& head) const;
  // Grants from the fronts of the queues while the rules allow; the callbacks are run after the unlock.
  void PumpLocked(std::vector<Granted>& run);
  void GrantFrontLocked(CostClass c, std::chrono::steady_clock::time_point now, std::vector<Granted>& run);
  void Run(std::vector<Granted>& run) const;
  // Keeps the counts of holders and waiting holders right around a change of one reservation.
  void Change(Reservation& r, int64_t bytes, int waits);
  std::deque<Waiter>& QueueOf(const Reservation& r);

  const uint64_t budget_;
  const uint64_t large_share_;
  WaitObserver observer_;
  std::mutex mutex_;
  std::array<std::deque<Waiter>, kCostClasses> queues_;  // per class, by ticket, oldest first
  std::array<Holding, kCostClasses> holding_;
  uint64_t held_ = 0;  // what reserved_ shows, kept under the lock
  uint64_t next_ticket_ = 0;
  uint64_t next_wait_ = 0;
  size_t holders_ = 0;          // reservations holding any memory
  size_t waiting_holders_ = 0;  // of those, the ones with a wait queued
  std::atomic<uint64_t> reserved_{0};
  std::array<std::atomic<size_t>, kCostClasses> waiting_{};
};

class MemoryBudget::Reservation {
 public:
  explicit Reservation(MemoryBudget& budget);
  ~Reservation();
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  MemoryBudget& budget() const { return budget_; }
  uint64_t bytes() const;
  CostClass cost() const;
  // Moves the reservation, what it holds and its queued growths to class `c` (their order kept by ticket).
  void SetClass(CostClass c);

  // Grows by `bytes` now when the rules allow (true); otherwise queues the growth and returns false, and
  // `granted` runs once it is granted (on the thread that made room). `*wait` names it for Withdraw().
  // `owed`: memory already in use, whose holder goes on without waiting for it (an encoder's growth): it
  // keeps its place in the queue, but its holder does not count as one waiting for more (so it neither
  // lets large work beyond its share nor the oldest waiter beyond the budget).
  bool GrowOrQueue(uint64_t bytes, std::function<void()> granted, uint64_t* wait, bool owed = false);
  // Takes a queued growth back: true when it was still queued (its callback will never run).
  bool Withdraw(uint64_t wait);

  // Grows by `bytes`, waiting its turn; fails with kCanceled when `cancel` fires first, with kTimedOut when
  // `limit` (if given) has passed first.
  static constexpr int kCanceled = 1, kTimedOut = 2;
  asio::awaitable<Result<void>> Grow(uint64_t bytes, CancelSignal* cancel = nullptr,
                                     std::optional<std::chrono::steady_clock::duration> limit = {});

  // Gives back down to `bytes` held (nothing when it holds less).
  void ShrinkTo(uint64_t bytes);

 private:
  friend class MemoryBudget;
  MemoryBudget& budget_;
  uint64_t ticket_;
  uint64_t held_ = 0;                   // under the budget's lock
  int waits_ = 0;                       // queued growths, under the budget's lock
  CostClass cost_ = CostClass::kSmall;  // under the budget's lock
};
