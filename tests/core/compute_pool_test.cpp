#include "platform/core/compute_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/result.h"

TEST(ComputePool, RunsOnThePoolAndResumesOnTheCallersExecutor) {
  asio::io_context io;
  ComputePool pool(2);
  std::thread::id io_thread, work_thread, after_thread;
  Result<int> out = Error{"not run"};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        io_thread = std::this_thread::get_id();
        out = co_await pool.Run([&]() -> Result<int> {
          work_thread = std::this_thread::get_id();
          return 42;
        });
        after_thread = std::this_thread::get_id();
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, 42);
  EXPECT_NE(work_thread, io_thread);
  EXPECT_EQ(after_thread, io_thread);
}

// A listener's or a transfer's thread woken while every processor decodes must not wait behind the decodes.
TEST(ComputePool, ThreadsRunBelowThePriorityOfTheThreadsThatWaitOnTheNetwork) {
  const auto own = static_cast<id_t>(::syscall(SYS_gettid));
  const int caller = ::getpriority(PRIO_PROCESS, own);
  ComputePool pool(2);
  std::promise<int> seen;
  pool.Post([&] { seen.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)))); },
            ComputeUrgency::kNew);
  EXPECT_EQ(seen.get_future().get(), std::min(caller + kComputeNice, 19));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, own), caller);  // the caller's own stays
}

TEST(ComputePool, ExceptionsReachTheAwaitingCoroutine) {
  asio::io_context io;
  ComputePool pool(1);
  bool caught = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await pool.Run([]() -> int { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
          caught = true;
        }
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(caught);
}

// A thread that comes free takes helpers first, then later stages, then new work; each kind in arrival order.
TEST(ComputePool, TakesWorkByUrgencyThenInArrivalOrder) {
  // Everything the tasks touch is declared before the pool, so that the pool's threads are joined (the pool
  // destroyed) before any of it goes: a task may still be inside set_value() when the waiter wakes.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> order;
  std::promise<void> all_done;
  ComputePool pool(1);
  pool.Post(
      [&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
      },
      ComputeUrgency::kNew);
  const std::pair<const char*, ComputeUrgency> posts[] = {
      {"new1", ComputeUrgency::kNew},           {"continue1", ComputeUrgency::kContinue},
      {"helper1", ComputeUrgency::kHelper},     {"large_long1", ComputeUrgency::kLargeLong},
      {"new2", ComputeUrgency::kNew},           {"large1", ComputeUrgency::kLarge},
      {"continue2", ComputeUrgency::kContinue}, {"large_long2", ComputeUrgency::kLargeLong},
      {"long1", ComputeUrgency::kLong},         {"helper2", ComputeUrgency::kHelper},
  };
  int left = std::size(posts);
  for (auto [name, urgency] : posts)
    pool.Post(
        [&, name = std::string(name)] {
          order.push_back(name);
          if (--left == 0) all_done.set_value();
        },
        urgency);
  // The load figures: the blocking task runs, the tasks it has not let run yet wait (the thread may have
  // taken the more urgent ones before it).
  for (int i = 0; i < 3000 && pool.Busy() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pool.Busy(), 1u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(pool.Queued() + order.size(), std::size(posts));
    release = true;
  }
  cv.notify_all();
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  for (int i = 0; i < 3000 && pool.Busy() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pool.Busy(), 0u);
  EXPECT_EQ(pool.Queued(), 0u);
  // Large work of both kinds, still stages and animations, in the order it came.
  EXPECT_EQ(order, (std::vector<std::string>{"helper1", "helper2", "continue1", "continue2", "long1", "new1",
                                             "new2", "large_long1", "large1", "large_long2"}));
}

// Large tasks never take the threads kept for small work: with more large work queued than the pool has
// threads, a small task posted after all of it starts at once, the large tasks held back do not count as
// runnable (so a small task's passes still spread), and every large task runs in the end.
TEST(ComputePool, LargeTasksLeaveThreadsForSmallWork) {
  for (unsigned threads : {1u, 2u, 4u, 15u}) {
    SCOPED_TRACE(threads);
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    unsigned large_running = 0, large_peak = 0;
    int large_done = 0;
    std::promise<void> small_ran, all_large_done;
    ComputePool pool(threads);  // after what its tasks touch: joined before they go
    EXPECT_EQ(pool.LargeLimit(), threads == 1 ? 1u : threads - std::max(1u, threads / 3));
    const int large_tasks = static_cast<int>(threads) + 3;
    for (int i = 0; i < large_tasks; ++i)
      pool.Post(
          [&] {
            std::unique_lock lock(mutex);
            large_peak = std::max(large_peak, ++large_running);
            cv.wait(lock, [&] { return release; });
            --large_running;
            if (++large_done == large_tasks) all_large_done.set_value();
          },
          ComputeUrgency::kLarge);
    if (threads > 1) {
      for (int i = 0; i < 3000 && pool.Busy() != pool.LargeLimit(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(pool.Busy(), pool.LargeLimit());
      EXPECT_EQ(pool.Queued(), static_cast<size_t>(large_tasks) - pool.LargeLimit());
      EXPECT_EQ(pool.Runnable(), 0u);
      pool.Post([&] { small_ran.set_value(); }, ComputeUrgency::kNew);
      EXPECT_EQ(small_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    cv.notify_all();
    ASSERT_EQ(all_large_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(large_peak, pool.LargeLimit());
  }
}

// Long tasks never hold more than half of the threads: with every thread's worth of long work queued, other
// work still runs, and each long task still runs once a slot comes free.
TEST(ComputePool, LongTasksLeaveThreadsForOtherWork) {
  for (unsigned threads : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(threads);
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    int long_running = 0, long_peak = 0, long_done = 0;
    std::promise<void> other_ran, all_long_done;
    ComputePool pool(threads);  // after what its tasks touch: joined before they go
    EXPECT_EQ(pool.LongLimit(), threads < 2 ? 1u : threads / 2);
    const int long_tasks = static_cast<int>(threads) + 2;
    for (int i = 0; i < long_tasks; ++i)
      pool.Post(
          [&] {
            std::unique_lock lock(mutex);
            long_peak = std::max(long_peak, ++long_running);
            cv.wait(lock, [&] { return release; });
            --long_running;
            if (++long_done == long_tasks) all_long_done.set_value();
          },
          ComputeUrgency::kLong);
    pool.Post([&] { other_ran.set_value(); }, ComputeUrgency::kNew);
    if (threads > 1) {
      EXPECT_EQ(other_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    cv.notify_all();
    ASSERT_EQ(all_long_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_LE(long_peak, static_cast<int>(pool.LongLimit()));
  }
}

// Large long tasks (animations of large work) keep both limits and, from three long threads on, leave one of
// them: with more of them queued than the pool has threads, a small long task (where one is left) and a new
// one posted after all of them start at once, and every large long task runs in the end.
TEST(ComputePool, LargeLongTasksLeaveALongThreadForSmallLongWork) {
  for (unsigned threads : {1u, 2u, 4u, 6u, 15u}) {
    SCOPED_TRACE(threads);
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    unsigned running = 0, peak = 0;
    int done = 0;
    std::promise<void> long_ran, new_ran, all_done;
    ComputePool pool(threads);  // after what its tasks touch: joined before they go
    EXPECT_EQ(pool.LargeLongLimit(), threads < 6 ? pool.LongLimit() : pool.LongLimit() - 1);
    const int tasks = static_cast<int>(threads) + 3;
    for (int i = 0; i < tasks; ++i)
      pool.Post(
          [&] {
            std::unique_lock lock(mutex);
            peak = std::max(peak, ++running);
            cv.wait(lock, [&] { return release; });
            --running;
            if (++done == tasks) all_done.set_value();
          },
          ComputeUrgency::kLargeLong);
    if (threads > 1) {
      for (int i = 0; i < 3000 && pool.Busy() != pool.LargeLongLimit(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(pool.Busy(), pool.LargeLongLimit());
      EXPECT_EQ(pool.Runnable(), 0u);
      if (pool.LargeLongLimit() < pool.LongLimit()) {
        pool.Post([&] { long_ran.set_value(); }, ComputeUrgency::kLong);
        EXPECT_EQ(long_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
      }
      pool.Post([&] { new_ran.set_value(); }, ComputeUrgency::kNew);
      EXPECT_EQ(new_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    cv.notify_all();
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(peak, pool.LargeLongLimit());
  }
}

// Large long work counts as large work too: with the large threads all held by large stages, a large long
// task waits though long threads are free, and starts once a large stage ends.
TEST(ComputePool, LargeLongTasksCountAsLargeWork) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::promise<void> large_long_ran;
  std::promise<void> large_done[3];
  ComputePool pool(4);  // large limit 3, long limit 2
  for (auto& finished : large_done)
    pool.Post(
        [&] {
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return release; });
          finished.set_value();
        },
        ComputeUrgency::kLarge);
  for (int i = 0; i < 3000 && pool.Busy() != 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(pool.Busy(), 3u);
  auto ran = large_long_ran.get_future();
  pool.Post([&] { large_long_ran.set_value(); }, ComputeUrgency::kLargeLong);
  EXPECT_EQ(ran.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  for (auto& finished : large_done) finished.get_future().wait();
}
