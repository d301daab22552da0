// The memory budget of the work of requests. Each request holds one Reservation that grows stage by stage
// before the stage allocates (the body as it arrives, the decoded picture from its header, the resampler's
// and encoder's buffers from the planned sizes) and gives everything back when it goes.
//
//   MemoryBudget budget(1024 << 20);
//   MemoryBudget::Reservation held(budget);          // the request's place in the order of arrival
//   if (!co_await held.Grow(bytes, &gone)) ...        // waits until it fits, or the client is gone
//   held.ShrinkTo(smaller);                           // a stage freed its buffers
//
// Waits are first come, first served by the order in which requests opened their reservation, so a request
// that already holds memory and needs more is served before requests that arrived after it. Only the oldest
// waiter is ever granted; it is granted when it fits, when nothing else holds any memory (a request larger
// than the whole budget runs alone), or when every request that holds memory is itself waiting for more:
// then nothing could free room and the oldest goes on beyond the budget, so that at most that one request's
// need is ever held above the budget.
//
// For figures: Reserved() and budget() are cheap reads, and SetWaitObserver() gives the wait of every
// admission (zero when it fitted at once), called on the thread that granted it, outside the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/core/asio.h"
#include "platform/core/cancel_signal.h"
#include "platform/core/result.h"

class MemoryBudget {
 public:
  using WaitObserver = std::function<void(std::chrono::nanoseconds)>;
  class Reservation;

  explicit MemoryBudget(uint64_t bytes) : budget_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  uint64_t budget() const { return budget_; }
  // Bytes held by all reservations now (relaxed; may run above budget() by one request, see above).
  uint64_t Reserved() const { return reserved_.load(std::memory_order_relaxed); }
  // Requests waiting for room now (relaxed).
  size_t Waiting() const { return waiting_.load(std::memory_order_relaxed); }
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
  };
  struct Granted {
    uint64_t id;
    std::function<void()> fn;
    std::chrono::nanoseconds waited;
  };

  // Grants from the front of the queue while the rules allow; the callbacks are run after the unlock.
  void PumpLocked(std::vector<Granted>& run);
  void Run(std::vector<Granted>& run) const;
  // Keeps the counts of holders and waiting holders right around a change of one reservation.
  void Change(Reservation& r, int64_t bytes, int waits);

  const uint64_t budget_;
  WaitObserver observer_;
  std::mutex mutex_;
  std::deque<Waiter> queue_;  // by ticket, oldest first
  uint64_t held_ = 0;         // what reserved_ shows, kept under the lock
  uint64_t next_ticket_ = 0;
  uint64_t next_wait_ = 0;
  size_t holders_ = 0;          // reservations holding any memory
  size_t waiting_holders_ = 0;  // of those, the ones with a wait queued
  std::atomic<uint64_t> reserved_{0};
  std::atomic<size_t> waiting_{0};
};

class MemoryBudget::Reservation {
 public:
  explicit Reservation(MemoryBudget& budget);
  ~Reservation();
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  MemoryBudget& budget() const { return budget_; }
  uint64_t bytes() const;

  // Grows by `bytes` now when the rules allow (true); otherwise queues the growth and returns false, and
  // `granted` runs once it is granted (on the thread that made room). `*wait` names it for Withdraw().
  bool GrowOrQueue(uint64_t bytes, std::function<void()> granted, uint64_t* wait);
  // Takes a queued growth back: true when it was still queued (its callback will never run).
  bool Withdraw(uint64_t wait);

  // Grows by `bytes`, waiting its turn; fails ("canceled") when `cancel` fires first.
  asio::awaitable<Result<void>> Grow(uint64_t bytes, CancelSignal* cancel = nullptr);

  // Gives back down to `bytes` held (nothing when it holds less).
  void ShrinkTo(uint64_t bytes);

 private:
  friend class MemoryBudget;
  MemoryBudget& budget_;
  uint64_t ticket_;
  uint64_t held_ = 0;  // under the budget's lock
  int waits_ = 0;      // queued growths, under the budget's lock
};
