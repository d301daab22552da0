// The "this request is no longer wanted" flag of one request (its client hung up). Stages check it at
// their boundaries; work that waits (an admission, a transfer) hooks a callback that ends the wait at once.
//
//   CancelSignal gone;
//   auto hook = gone.OnCancel([&] { ... });   // runs at most once, on the thread that calls Cancel()
//   if (gone.canceled()) ...
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <utility>

class CancelSignal {
 public:
  class Hook;

  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  bool canceled() const { return canceled_.load(std::memory_order_acquire); }

  // Sets the flag and runs every hooked callback (under the signal's lock: callbacks must be short and
  // must not touch this signal). Later calls do nothing.
  void Cancel() {
    std::lock_guard lock(mutex_);
    if (canceled_.exchange(true, std::memory_order_acq_rel)) return;
    for (auto& fn : hooks_) fn();
  }

  // Runs `fn` on cancellation, or at once when already canceled. Unhooked when the Hook goes.
  [[nodiscard]] Hook OnCancel(std::function<void()> fn);

 private:
  std::atomic<bool> canceled_{false};
  std::mutex mutex_;
  std::list<std::function<void()>> hooks_;
};

class CancelSignal::Hook {
 public:
  Hook() = default;
  Hook(Hook&& other) noexcept : signal_(std::exchange(other.signal_, nullptr)), at_(other.at_) {}
  Hook& operator=(Hook&& other) noexcept {
    if (this != &other) {
      Reset();
      signal_ = std::exchange(other.signal_, nullptr);
      at_ = other.at_;
    }
    return *this;
  }
  ~Hook() { Reset(); }

  void Reset() {
    if (signal_ == nullptr) return;
    std::lock_guard lock(signal_->mutex_);
    signal_->hooks_.erase(at_);
    signal_ = nullptr;
  }

 private:
  friend class CancelSignal;
  Hook(CancelSignal* signal, std::list<std::function<void()>>::iterator at) : signal_(signal), at_(at) {}
  CancelSignal* signal_ = nullptr;
  std::list<std::function<void()>>::iterator at_;
};

inline CancelSignal::Hook CancelSignal::OnCancel(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (canceled_.load(std::memory_order_acquire)) {
    lock.unlock();
    fn();
    return {};
  }
  hooks_.push_back(std::move(fn));
  return Hook(this, std::prev(hooks_.end()));
}
