// The parallel-for: every index exactly once, and no deadlock when every pool thread runs one.
#include "models/resample/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "platform/core/compute_pool.h"

namespace {

std::vector<int> Visits(ComputePool* pool, int64_t count) {
  std::vector<std::atomic<int>> seen(count);
  ParallelFor(pool, count, [&](IndexQueue& queue) {
    int64_t b, e;
    while (queue.Next(b, e))
      for (int64_t i = b; i < e; ++i) seen[i].fetch_add(1);
  });
  std::vector<int> out;
  for (auto& s : seen) out.push_back(s.load());
  return out;
}

TEST(ParallelFor, VisitsEveryIndexOnce) {
  ComputePool pool(4);
  for (int64_t count : {0, 1, 3, 4, 5, 1000}) {
    EXPECT_EQ(Visits(&pool, count), std::vector<int>(count, 1)) << count;
    EXPECT_EQ(Visits(nullptr, count), std::vector<int>(count, 1)) << count;
  }
}

TEST(ParallelFor, NestedUseOnABusyPoolFinishes) {
  // Every pool thread is inside a parallel-for whose helpers are queued behind the others: each caller
  // must finish its own indices instead of waiting for helpers that never start.
  ComputePool pool(2);
  std::vector<std::future<int64_t>> done;
  for (int t = 0; t < 6; ++t) {
    auto promise = std::make_shared<std::promise<int64_t>>();
    done.push_back(promise->get_future());
    asio::post(pool.executor(), [&pool, promise] {
      std::atomic<int64_t> sum = 0;
      ParallelFor(&pool, 50, [&](IndexQueue& queue) {
        int64_t b, e;
        while (queue.Next(b, e))
          for (int64_t i = b; i < e; ++i) {
            std::atomic<int64_t> inner = 0;
            ParallelFor(&pool, 4, [&](IndexQueue& q) {
              int64_t b2, e2;
              while (q.Next(b2, e2)) inner += e2 - b2;
            });
            sum += inner;
          }
      });
      promise->set_value(sum);
    });
  }
  for (auto& f : done) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(f.get(), 200);
  }
}

TEST(ParallelFor, HelpersFollowTheLoad) {
  const struct {
    int64_t count;
    unsigned threads;
    size_t queued;
    unsigned busy;
    int64_t helpers;
  } cases[] = {
      {1000, 8, 0, 1, 7},  // the caller alone on the pool: every other thread helps
      {1000, 8, 0, 0, 8},  // a caller from outside the pool
      {3, 8, 0, 1, 2},     // never more helpers than indices to share
      {1, 8, 0, 0, 0},    {0, 8, 0, 0, 0}, {1000, 8, 0, 5, 3},  // only the idle threads
      {1000, 8, 0, 8, 0},                                       // all busy
      {1000, 8, 0, 9, 0},                                       // a relaxed read may see more than there are
      {1000, 8, 2, 1, 0},  // work waiting: it goes first, no helpers queue ahead of it
  };
  for (const auto& c : cases)
    EXPECT_EQ(HelpersFor(c.count, c.threads, c.queued, c.busy), c.helpers)
        << c.count << " " << c.threads << " " << c.queued << " " << c.busy;
}

TEST(ParallelFor, ABusyPoolLeavesThePassToItsCaller) {
  // What the tasks touch is declared before the pool, so its threads are joined before it goes.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0;
  ComputePool pool(3);
  for (int i = 0; i < 3; ++i)
    pool.Post(
        [&, released] {
          ++started;
          released.wait();
        },
        ComputeUrgency::kNew);
  for (int i = 0; i < 1000 && started < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(started, 3);
  std::set<std::thread::id> workers;
  ParallelFor(&pool, 64, [&](IndexQueue& queue) {
    int64_t b, e;
    while (queue.Next(b, e)) workers.insert(std::this_thread::get_id());  // one worker only: no lock needed
  });
  release.set_value();
  EXPECT_EQ(workers, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelFor, AWorkerFailureReachesTheCaller) {
  ComputePool pool(3);
  EXPECT_THROW(ParallelFor(&pool, 100,
                           [](IndexQueue& queue) {
                             int64_t b, e;
                             while (queue.Next(b, e))
                               if (b >= 40) throw std::runtime_error("row failed");
                           }),
               std::runtime_error);
}

}  // namespace
