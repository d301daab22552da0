// A parallel-for over the compute pool in which the calling thread works too.
//
// Helpers are posted to the pool; the caller takes indices like any helper and, when the queue is empty,
// waits only for helpers that have already started. A helper that starts after that finds the job closed
// and returns at once, so a pass never waits for a pool thread that is busy elsewhere (nested use, or every
// pool thread resampling for its own request, cannot deadlock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class ComputePool;

// Hands out index ranges [begin, end) of 0 .. count - 1 to the workers, a chunk at a time.
class IndexQueue {
 public:
  IndexQueue(int64_t count, int64_t chunk) : count_(count), chunk_(chunk) {}
  bool Next(int64_t& begin, int64_t& end) {
    begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
    if (begin >= count_) return false;
    end = begin + chunk_ < count_ ? begin + chunk_ : count_;
    return true;
  }

 private:
  std::atomic<int64_t> next_{0};
  const int64_t count_;
  const int64_t chunk_;
};

// Helpers a pass of `count` indices posts to a pool of `threads` of which `busy` run a task (the caller
// among them when it is a pool thread) and `queued` tasks wait: one per idle thread, up to count - 1, and
// none while tasks wait (every thread is taken, and a helper would only queue ahead of them). Under load the
// passes thus run on their caller alone, without the posting, waking and joining that would buy nothing.
int64_t HelpersFor(int64_t count, unsigned threads, size_t queued, unsigned busy);

// Runs `worker` on the caller and on the helpers HelpersFor grants at this moment (a null pool means the
// caller alone). Each call of `worker` owns its scratch buffers and takes indices from the queue until it is
// empty. Returns when every started worker has finished; a worker's exception is rethrown here.
void ParallelFor(ComputePool* pool, int64_t count, const std::function<void(IndexQueue&)>& worker);
