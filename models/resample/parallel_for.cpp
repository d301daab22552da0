/*
 * Runs one worker function on the caller and on pool helpers, all pulling index chunks from one
 * queue. The job they share has a mutex guarding the running-helper count, the closed flag and the
 * first helper exception. The caller closes it after its own share, then waits for the count to
 * reach zero.
 */
#include "models/resample/parallel_for.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/core/compute_pool.h"

namespace {

struct Job {
  Job(int64_t count, int64_t chunk, const std::function<void(IndexQueue&)>& w)
      : queue(count, chunk), worker(&w) {}
  IndexQueue queue;
  const std::function<void(IndexQueue&)>* worker;  // valid while the job is open
  std::mutex mutex;
  std::condition_variable done;
  int active = 0;
  bool closed = false;
  std::exception_ptr failure;
};

void Help(const std::shared_ptr<Job>& job) {
  {
    std::lock_guard lock(job->mutex);
    if (job->closed) return;  // the caller has finished without us
    // Counted under the lock that checked closed, so the caller cannot return while this helper
    // uses worker.
    ++job->active;
  }
  std::exception_ptr failure;
  try {
    (*job->worker)(job->queue);
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard lock(job->mutex);
  if (failure && !job->failure) job->failure = failure;
  if (--job->active == 0) job->done.notify_all();
}

}  // namespace

int64_t HelpersFor(int64_t count, unsigned threads, size_t queued, unsigned busy) {
  // The busy test also keeps the unsigned subtraction below from wrapping.
  if (count <= 1 || queued > 0 || busy >= threads) return 0;
  return std::min<int64_t>(count - 1, threads - busy);
}

void ParallelFor(ComputePool* pool, int64_t count, const std::function<void(IndexQueue&)>& worker) {
  if (count <= 0) return;
  // With 100 indices, 8 threads, 5 busy and none queued: 4 workers, chunks of 100 / 32 = 3.
  const int64_t workers =
      1 + (pool ? HelpersFor(count, pool->ThreadsForPasses(), pool->Runnable(), pool->Busy()) : 0);
  // Small chunks balance uneven rows; a few per worker keep the atomic off the profile.
  const int64_t chunk = std::max<int64_t>(1, count / (workers * 8));
  if (workers == 1) {
    IndexQueue queue(count, count);
    worker(queue);
    return;
  }
  // Shared ownership, because a late helper still locks the mutex after this call has returned.
  auto job = std::make_shared<Job>(count, chunk, worker);
  for (int64_t i = 1; i < workers; ++i) pool->Post([job] { Help(job); }, ComputeUrgency::kHelper);
  std::exception_ptr failure;
  try {
    worker(job->queue);
  } catch (...) {
    // Held until the helpers finish, as they still use the caller's worker.
    failure = std::current_exception();
  }
  std::unique_lock lock(job->mutex);
  job->closed = true;
  job->done.wait(lock, [&] { return job->active == 0; });
  if (!failure) failure = job->failure;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}
