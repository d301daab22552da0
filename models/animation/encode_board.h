// The candidate encodes of one conversion, run by the conversion's own thread and by helper tasks on the
// compute pool.
//
// Helpers are posted in the pool's long lane (ComputeUrgency::kLong), the lane of the conversions
// themselves, so conversions and their helpers together never hold more than LongLimit() threads: the
// threads left for still pictures stay theirs. A conversion posts helpers only while nothing else waits in
// the pool (nor for memory) and a thread is idle, at most LongLimit() - 1 of them (its own thread is in the
// lane too), and a helper leaves after any encode when it finds other work waiting. So an idle pool lends
// a conversion many threads and a busy one few, down to the conversion's own.
//
// Speculative encodes (for a key-frame choice that may not be taken) run only on helpers, and a helper
// starts one only while nothing else waits in the pool: under load a conversion costs what libwebp's
// sequential encoder costs. A helper's encoder memory is taken from the budget before each encode; when it
// does not fit at once the helper leaves. The conversion's own encodes are charged to the request's
// reservation as they grow, never waited for (conversion_memory.h).
//
// No deadlock: the conversion never waits for an encode that has not started. It runs a queued encode it
// needs itself; it waits only for one that a helper is running, which ends. A helper that starts after the
// board is closed returns at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <webp/encode.h>

#include "models/animation/candidate_encode.h"
#include "models/animation/conversion_memory.h"
#include "platform/core/cancel_signal.h"
#include "platform/core/encoder_memory.h"
#include "platform/core/result.h"

class ComputePool;

class EncodeBoard {
 public:
  struct Job {
    CandidateId id;
    CandidateInput input;
    bool certain = true;  // needed whatever the pending key-frame choices turn out to be
    uint64_t order = 0;   // submission order, among jobs of equal rank
    enum class State { kQueued, kRunning, kDone, kDropped } state = State::kQueued;
    std::shared_ptr<const EncodedCandidate> result;  // null after a failure
    std::atomic<bool> cancel{false};
  };

  // `pool` may be null: then every encode runs on the caller. `gone` (may be null) abandons the encodes
  // under way once it fires; `extra` (may be null: nothing counted) is where helpers take their memory.
  // `reserved` is what the request's reservation holds for the conversion's own encoder upfront: only what
  // an encode of its thread holds beyond it is charged.
  EncodeBoard(ComputePool* pool, const WebPConfig& config, const CancelSignal* gone = nullptr,
              ExtraMemory* extra = nullptr, uint64_t reserved = 0);
  // Drops queued encodes, abandons running ones and waits for the helpers that have started.
  ~EncodeBoard();
  EncodeBoard(const EncodeBoard&) = delete;
  EncodeBoard& operator=(const EncodeBoard&) = delete;

  std::shared_ptr<Job> Submit(const CandidateId& id, CandidateInput input, bool certain);
  void SetCertain(Job& job, bool certain);
  // The result is no longer wanted: a queued encode is dropped, a running one abandoned.
  void Drop(Job& job);
  // Returns once `job` is done (or dropped), running it (or, while a helper runs it, other certain
  // encodes) meanwhile.
  void Await(Job& job);
  // Why an encode of the conversion's own thread was stopped: its growth went beyond the whole budget.
  std::optional<Error> refusal();
  // Whether `job` has ended (its result may then be read).
  bool Done(const Job& job);
  // Posts helpers for the queued encodes, as far as the pool's load allows.
  void PostHelpers();

  // Encodes run so far and the helper tasks posted, for the benchmark's figures.
  unsigned long EncodesRun() const { return shared_->encodes_run.load(std::memory_order_relaxed); }
  unsigned long HelpersPosted() const { return shared_->helpers_total.load(std::memory_order_relaxed); }

 private:
  struct Shared {
    ComputePool* pool = nullptr;
    WebPConfig config;
    const CancelSignal* gone = nullptr;
    ExtraMemory* extra = nullptr;
    uint64_t reserved = 0;  // the own encoder's part of the upfront reservation
    // What the conversion's own encodes hold beyond `reserved`: the most one has held so far, kept until the
    // board goes (used by the conversion's thread alone).
    std::optional<EncoderMemory> own_memory;
    std::optional<Error> refusal;  // the first growth refused
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Job>> queue;
    bool closed = false;
    unsigned posted = 0;     // helpers posted and not yet ended
    unsigned unstarted = 0;  // of these, not yet started
    unsigned active = 0;     // started and not yet ended
    std::atomic<unsigned long> encodes_run{0};
    std::atomic<unsigned long> helpers_total{0};
  };

  static std::shared_ptr<Job> TakeNext(Shared& shared, bool certain_only);  // under the lock
  // Other tasks than this board's unstarted helpers wait in the pool (under the lock).
  static bool OthersQueued(const Shared& shared);
  // `own`: run by the conversion's thread (its memory charged as it grows), not by a helper.
  static void Run(Shared& shared, const std::shared_ptr<Job>& job, std::unique_lock<std::mutex>& lock,
                  bool own);
  static void Help(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  uint64_t next_order_ = 0;
};
