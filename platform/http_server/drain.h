// What a graceful stop needs from the listener's connections: how many are busy with a request (from its
// first byte to the end of its answer), and whether a stop has begun, after which every answer closes its
// connection ("Connection: close").
#pragma once

#include <atomic>
#include <cstddef>

class DrainState {
 public:
  void Begin() { draining_.store(true, std::memory_order_relaxed); }
  bool draining() const { return draining_.load(std::memory_order_relaxed); }
  size_t busy() const { return busy_.load(std::memory_order_acquire); }

  // Held by a connection while it reads and answers one request.
  class Busy {
   public:
    explicit Busy(DrainState& state) : state_(state) { state_.busy_.fetch_add(1, std::memory_order_relaxed); }
    ~Busy() { state_.busy_.fetch_sub(1, std::memory_order_release); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    DrainState& state_;
  };

 private:
  std::atomic<bool> draining_{false};
  std::atomic<size_t> busy_{0};
};
