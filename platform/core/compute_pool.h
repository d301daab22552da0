// The pool of threads that runs CPU work (decoding, resampling, encoding) so that the I/O threads never do.
//
//   auto picture = co_await compute.Run([&] { return Decode(bytes); });
//
// runs the function on the pool and resumes the awaiting coroutine on its own executor afterwards.
//
// Work is taken by urgency, then in arrival order: helpers of a pass that is running first, then the later
// stages of requests that have started, then new work. Under load a thread that comes free therefore
// finishes a request that holds a decoded picture before it decodes another one, so the pictures in memory
// and the time each request waits stay bounded by the thread count instead of growing with the requests.
//
// Its threads run below the priority of the process's other threads (thread_priority.h): the threads that
// wait on the network are woken at once even while every processor decodes.
//
// Long work (a GIF animation, whose encoding can take seconds for a few bytes of input) runs on at most half
// of the threads at once, so that however many animations are asked for, still pictures keep being served.
//
// Large work (the first stage of work its owner judged costly, CostClass::kLarge) is taken after every
// other kind and runs on at most LargeLimit() threads at once: the rest of the pool is kept for small work,
// which therefore never waits for a thread behind a large task. While no small work is about, large work
// still takes all but those threads, and the passes it spreads over the pool leave them alone too.
//
// Large long work (an animation its owner judged large) keeps both rules: it counts as long work and as
// large work, is taken with large work in the order of arrival, and never holds the last of the long
// threads (with three long threads or more), so a small animation does not wait for a thread behind a large
// one.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/core/asio.h"
#include "platform/core/thread_priority.h"

enum class ComputeUrgency : uint8_t {
  kHelper = 0,     // a helper of a parallel pass already under way
  kContinue = 1,   // a later stage of a request whose earlier stage has run
  kLong = 2,       // a stage that may run for seconds; at most LongLimit() of them at once
  kNew = 3,        // the first CPU stage of a request
  kLarge = 4,      // the first CPU stage of large work; after all the rest, at most LargeLimit() at once
  kLargeLong = 5,  // a long stage of large work: with kLarge, within both limits and LargeLongLimit()
};

class ComputePool {
 public:
  explicit ComputePool(unsigned threads) : threads_(threads), pool_(threads) {}
  ~ComputePool() { pool_.join(); }

  unsigned threads() const { return threads_; }
  // With one thread a long task runs on it; with more, at least one thread is always left to other work.
  unsigned LongLimit() const { return threads_ < 2 ? 1 : threads_ / 2; }
  // Threads kept from large work for small work: a third of the pool (one with two to five threads).
  unsigned SmallReserve() const { return threads_ < 2 ? 0 : std::max(1u, threads_ / 3); }
  unsigned LargeLimit() const { return threads_ - SmallReserve(); }
  // Of the long threads, those large long work may hold: all but one from three on (with one or two, all
  // of them: keeping one back would halve large animations' throughput on a small machine).
  unsigned LargeLongLimit() const { return LongLimit() < 3 ? LongLimit() : LongLimit() - 1; }
  // Threads a pass started on this thread may spread over: all of them, or for large work its limit.
  unsigned ThreadsForPasses() const { return in_large_ ? LargeLimit() : threads_; }
  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  // How loaded the pool is at this moment: tasks queued and not yet taken, and threads running a task. Read
  // without a lock (relaxed), for work that adapts its split to the load and for the process's figures.
  size_t Queued() const { return queued_.load(std::memory_order_relaxed); }
  // Of those, the tasks a thread that comes free could take now (not held back by their kind's limit).
  size_t Runnable() const { return runnable_.load(std::memory_order_relaxed); }
  // Tasks queued now of one urgency (under the lock: for figures, not for the path of every task).
  size_t QueuedIn(ComputeUrgency urgency) {
    std::lock_guard lock(mutex_);
    return queues_[static_cast<size_t>(urgency)].size();
  }
  unsigned Busy() const { return busy_.load(std::memory_order_relaxed); }

  // Runs `fn` on a pool thread, taken by `urgency` (see above).
  template <class F>
  void Post(F fn, ComputeUrgency urgency) {
    {
      std::lock_guard lock(mutex_);
      auto task = std::make_unique<Task<F>>(std::move(fn));
      task->arrival = next_arrival_++;
      queues_[static_cast<size_t>(urgency)].push_back(std::move(task));
      queued_.fetch_add(1, std::memory_order_relaxed);
      CountRunnableLocked();
    }
    // One turn per task: whichever turn a thread runs takes the most urgent task queued at that moment.
    asio::post(pool_, [this] { RunOne(); });
  }

  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> Run(F fn, ComputeUrgency urgency = ComputeUrgency::kNew) {
    using R = std::invoke_result_t<F&>;
    using Slot = std::conditional_t<std::is_void_v<R>, std::optional<bool>, std::optional<R>>;
    Slot result =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Slot)>(
            [this, urgency](auto handler, F work) {
              auto resume = asio::make_work_guard(asio::get_associated_executor(handler));
              Post(
                  [handler = std::move(handler), work = std::move(work),
                   resume = std::move(resume)]() mutable {
                    std::exception_ptr failure;
                    Slot slot;
                    try {
                      if constexpr (std::is_void_v<R>) {
                        work();
                        slot.emplace(true);
                      } else {
                        slot.emplace(work());
                      }
                    } catch (...) {
                      failure = std::current_exception();
                    }
                    auto executor = resume.get_executor();
                    asio::post(executor,
                               [handler = std::move(handler), failure, slot = std::move(slot)]() mutable {
                                 std::move(handler)(failure, std::move(slot));
                               });
                  },
                  urgency);
            },
            asio::use_awaitable, std::move(fn));
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
  }

 private:
  struct AnyTask {
    virtual ~AnyTask() = default;
    virtual void operator()() = 0;
    uint64_t arrival = 0;  // the order of posting, across the lanes
  };
  template <class F>
  struct Task final : AnyTask {
    explicit Task(F f) : fn(std::move(f)) {}
    void operator()() override { fn(); }
    F fn;
  };

  static bool IsLong(size_t lane) { return lane == kLongQueue || lane == kLargeLongQueue; }
  static bool IsLarge(size_t lane) { return lane == kLargeQueue || lane == kLargeLongQueue; }
  static bool IsLimited(size_t lane) { return IsLong(lane) || IsLarge(lane); }

  // Whether a task of `lane` may start now, within the limits of its kinds.
  bool MayStartLocked(size_t lane) const {
    if (IsLong(lane) && long_running_ >= LongLimit()) return false;
    if (IsLarge(lane) && large_running_ >= LargeLimit()) return false;
    return lane != kLargeLongQueue || large_long_running_ < LargeLongLimit();
  }
  void CountStartLocked(size_t lane, int by) {
    if (IsLong(lane)) long_running_ += by;
    if (IsLarge(lane)) large_running_ += by;
    if (lane == kLargeLongQueue) large_long_running_ += by;
  }

  // Tasks of a limited kind beyond what its limits let run now do not count as runnable.
  void CountRunnableLocked() {
    auto free = [](unsigned limit, unsigned running) -> size_t { return limit - std::min(running, limit); };
    size_t long_free = free(LongLimit(), long_running_), large_free = free(LargeLimit(), large_running_);
    size_t n = 0;
    for (size_t i = 0; i < queues_.size(); ++i) {
      size_t q = queues_[i].size();
      if (IsLong(i)) q = std::min(q, long_free);
      if (IsLarge(i)) q = std::min(q, large_free);
      if (i == kLargeLongQueue) q = std::min(q, free(LargeLongLimit(), large_long_running_));
      if (IsLong(i)) long_free -= q;
      if (IsLarge(i)) large_free -= q;
      n += q;
    }
    runnable_.store(n, std::memory_order_relaxed);
  }

  // A turn that finds only limited tasks whose limit is reached takes nothing; the limited task that ends
  // next gives the skipped task its turn back.
  void RunOne() {
    static thread_local const bool yielding = YieldToIoThreads();
    (void)yielding;
    std::unique_ptr<AnyTask> task;
    size_t kind = 0;
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < queues_.size(); ++i) {
        if (queues_[i].empty() || !MayStartLocked(i)) continue;
        // Large work is one class: of its two lanes the task that came first goes first.
        if (i == kLargeQueue && !queues_[kLargeLongQueue].empty() && MayStartLocked(kLargeLongQueue) &&
            queues_[kLargeLongQueue].front()->arrival < queues_[i].front()->arrival) {
          i = kLargeLongQueue;
        }
        CountStartLocked(i, 1);
        kind = i;
        task = std::move(queues_[i].front());
        queues_[i].pop_front();
        queued_.fetch_sub(1, std::memory_order_relaxed);
        CountRunnableLocked();
        break;
      }
    }
    if (!task) return;
    struct CountBusy {
      std::atomic<unsigned>& busy;
      explicit CountBusy(std::atomic<unsigned>& b) : busy(b) { busy.fetch_add(1, std::memory_order_relaxed); }
      ~CountBusy() { busy.fetch_sub(1, std::memory_order_relaxed); }
    } counted(busy_);
    if (!IsLimited(kind)) {
      (*task)();
      return;
    }
    struct EndLimited {
      ComputePool* pool;
      size_t kind;
      ~EndLimited() {
        bool waiting;
        {
          std::lock_guard lock(pool->mutex_);
          pool->CountStartLocked(kind, -1);
          // The slot that comes free may be the one a task of another limited lane waits for.
          waiting = !pool->queues_[kLongQueue].empty() || !pool->queues_[kLargeQueue].empty() ||
                    !pool->queues_[kLargeLongQueue].empty();
          pool->CountRunnableLocked();
        }
        in_large_ = false;
        if (waiting) asio::post(pool->pool_, [p = pool] { p->RunOne(); });
      }
    } end{this, kind};
    in_large_ = IsLarge(kind);
    (*task)();
  }

  static constexpr size_t kLongQueue = static_cast<size_t>(ComputeUrgency::kLong);
  static constexpr size_t kLargeQueue = static_cast<size_t>(ComputeUrgency::kLarge);
  static constexpr size_t kLargeLongQueue = static_cast<size_t>(ComputeUrgency::kLargeLong);
  static inline thread_local bool in_large_ = false;  // this thread runs a large task

  unsigned threads_;
  std::mutex mutex_;
  std::array<std::deque<std::unique_ptr<AnyTask>>, 6> queues_;
  uint64_t next_arrival_ = 0;
  unsigned long_running_ = 0;
  unsigned large_running_ = 0;
  unsigned large_long_running_ = 0;
  std::atomic<size_t> queued_{0};
  std::atomic<size_t> runnable_{0};
  std::atomic<unsigned> busy_{0};
  asio::thread_pool pool_;  // last: its threads stop (join) before the queues go
};
