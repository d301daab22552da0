#include "models/animation/encode_board.h"

#include <algorithm>
#include <tuple>

#include "models/animation/lossless_encode_bytes.h"
#include "platform/core/compute_pool.h"
#include "platform/core/encoder_memory.h"
#include "platform/core/thread_arena.h"

EncodeBoard::EncodeBoard(ComputePool* pool, const WebPConfig& config, const CancelSignal* gone,
                         ExtraMemory* extra, uint64_t reserved)
    : shared_(std::make_shared<Shared>()) {
  shared_->reserved = reserved;
  if (extra != nullptr && extra->reservation() != nullptr)
    shared_->own_memory.emplace(extra->reservation(), &extra->guard());
  shared_->pool = pool;
  shared_->config = config;
  shared_->gone = gone;
  shared_->extra = extra;
}

EncodeBoard::~EncodeBoard() {
  std::unique_lock lock(shared_->mutex);
  shared_->closed = true;
  for (auto& job : shared_->queue) job->state = Job::State::kDropped;
  shared_->queue.clear();
  shared_->changed.wait(lock, [&] { return shared_->active == 0; });
  // Given back now: helpers that have not started may keep the shared state beyond the reservation's life.
  shared_->own_memory.reset();
}

std::shared_ptr<EncodeBoard::Job> EncodeBoard::Submit(const CandidateId& id, CandidateInput input,
                                                      bool certain) {
  auto job = std::make_shared<Job>();
  job->id = id;
  job->input = std::move(input);
  job->certain = certain;
  // Counted outside the lock, so jobs must be submitted from one thread.
  job->order = next_order_++;
  std::lock_guard lock(shared_->mutex);
  shared_->queue.push_back(job);
  return job;
}

void EncodeBoard::SetCertain(Job& job, bool certain) {
  std::lock_guard lock(shared_->mutex);
  job.certain = certain;
}

// A running job only gets its cancel flag set and still ends as kDone through Run; a finished job
// is left alone.
void EncodeBoard::Drop(Job& job) {
  std::lock_guard lock(shared_->mutex);
  if (job.state == Job::State::kQueued) {
    auto& queue = shared_->queue;
    queue.erase(std::find_if(queue.begin(), queue.end(), [&](const auto& j) { return j.get() == &job; }));
    job.state = Job::State::kDropped;
  } else if (job.state == Job::State::kRunning) {
    job.cancel.store(true, std::memory_order_relaxed);
  }
}

// A certain job for frame 7 goes before an uncertain one for frame 3, because false sorts before
// true. The queue is scanned each time since SetCertain can change a queued job's rank.
std::shared_ptr<EncodeBoard::Job> EncodeBoard::TakeNext(Shared& shared, bool certain_only) {
  // Certain encodes first, then the earliest frame (the planner needs frames in order).
  auto& queue = shared.queue;
  auto best = queue.end();
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    const Job& j = **it;
    if (certain_only && !j.certain) continue;
    if (best == queue.end() || std::tuple(!j.certain, j.id.frame, j.order) <
                                   std::tuple(!(*best)->certain, (*best)->id.frame, (*best)->order)) {
      best = it;
    }
  }
  if (best == queue.end()) return nullptr;
  auto job = *best;
  queue.erase(best);
  job->state = Job::State::kRunning;
  return job;
}

void EncodeBoard::Run(Shared& shared, const std::shared_ptr<Job>& job, std::unique_lock<std::mutex>& lock,
                      bool own) {
  lock.unlock();
  std::shared_ptr<const EncodedCandidate> result;
  std::optional<Error> refusal;
  {
    // The conversion's own encoder is charged the most it may hold before it starts (EncodeCandidate's
    // `expect`), then as its heap is seen to grow beyond that, up to the most one of its encodes has held so
    // far; a helper's took its share before (Help).
    EncoderGrowth growth;
    if (own && shared.own_memory) growth = shared.own_memory->Growth();
    EncoderGrowth beyond;
    std::function<void(uint64_t)> expect;
    if (growth) {
      beyond = [&growth, reserved = shared.reserved](uint64_t bytes) {
        return bytes <= reserved || growth(bytes - reserved);
      };
      expect = [&shared](uint64_t bytes) {
        if (bytes > shared.reserved) shared.own_memory->Expect(bytes - shared.reserved);
      };
    }
    result = EncodeCandidate(job->id, job->input, shared.config, EncodeStop{&job->cancel, shared.gone},
                             beyond, expect);
    if (own && shared.own_memory) refusal = shared.own_memory->refusal();
  }
  shared.encodes_run.fetch_add(1, std::memory_order_relaxed);
  lock.lock();
  if (refusal && !shared.refusal) shared.refusal = std::move(refusal);
  job->result = std::move(result);
  job->state = Job::State::kDone;
  job->input = {};  // the canvases go as soon as no encode needs them
  shared.changed.notify_all();
}

void EncodeBoard::Await(Job& job) {
  std::unique_lock lock(shared_->mutex);
  while (job.state != Job::State::kDone && job.state != Job::State::kDropped) {
    std::shared_ptr<Job> next;
    if (job.state == Job::State::kQueued) {
      auto& queue = shared_->queue;
      auto it = std::find_if(queue.begin(), queue.end(), [&](const auto& j) { return j.get() == &job; });
      next = *it;
      queue.erase(it);
      next->state = Job::State::kRunning;
    } else {
      next = TakeNext(*shared_, /*certain_only=*/true);
    }
    if (next) {
      Run(*shared_, next, lock, /*own=*/true);
      continue;
    }
    shared_->changed.wait(lock);
  }
}

std::optional<Error> EncodeBoard::refusal() {
  std::lock_guard lock(shared_->mutex);
  return shared_->refusal;
}

bool EncodeBoard::Done(const Job& job) {
  std::lock_guard lock(shared_->mutex);
  return job.state == Job::State::kDone;
}

void EncodeBoard::PostHelpers() {
  ComputePool* pool = shared_->pool;
  if (pool == nullptr) return;
  unsigned count = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed || (shared_->extra != nullptr && shared_->extra->OthersWait())) return;
    const unsigned limit = pool->LongLimit() - 1;
    const unsigned wanted = static_cast<unsigned>(std::min<size_t>(shared_->queue.size(), limit));
    if (wanted <= shared_->posted) return;
    // Another task waiting (not one of our own helpers): the threads are better left to it.
    if (OthersQueued(*shared_) || pool->Busy() >= pool->threads()) return;
    count = wanted - shared_->posted;
    shared_->posted += count;
    shared_->unstarted += count;
  }
  shared_->helpers_total.fetch_add(count, std::memory_order_relaxed);
  for (unsigned i = 0; i < count; ++i) {
    pool->Post([shared = shared_] { Help(shared); }, ComputeUrgency::kLong);
  }
}

bool EncodeBoard::OthersQueued(const Shared& shared) { return shared.pool->Queued() > shared.unstarted; }

void EncodeBoard::Help(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  --shared->unstarted;
  ++shared->active;
  bool ran = false;
  while (!shared->closed && !(shared->gone != nullptr && shared->gone->canceled())) {
    // With other work waiting only an encode the conversion needs in any case is worth this thread.
    auto job = TakeNext(*shared, /*certain_only=*/OthersQueued(*shared));
    if (!job) break;
    const uint64_t bytes =
        LosslessEncodeBytes(job->id.rect.width, job->id.rect.height, shared->config.thread_level > 0);
    if (shared->extra != nullptr && !shared->extra->TryTake(bytes)) {
      // No room for another encoder: the job goes back to the conversion's own thread.
      job->state = Job::State::kQueued;
      shared->queue.push_back(std::move(job));
      shared->changed.notify_all();
      break;
    }
    Run(*shared, job, lock, /*own=*/false);
    ran = true;
    if (shared->extra != nullptr) shared->extra->Give(bytes);
    // Leave when something else is waiting for a thread.
    if (OthersQueued(*shared)) break;
  }
  if (ran) {
    // What its encoders freed goes back to the system, not kept in this thread's arena (thread_arena.h).
    lock.unlock();
    ReleaseThreadArena();
    lock.lock();
  }
  --shared->active;
  --shared->posted;
  shared->changed.notify_all();
}
