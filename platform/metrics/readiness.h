// The readiness answer of /readyz: the outcome of a check (can the database be reached?), run at most once
// per `max_age` and shared by every probe that asks meanwhile. Single-threaded: all calls on one executor.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/core/asio.h"
#include "platform/core/result.h"

class Readiness {
 public:
  using Check = std::function<asio::awaitable<Result<void>>()>;

  Readiness(asio::any_io_executor executor, Check check, std::chrono::steady_clock::duration max_age);

  // The latest outcome if it is younger than max_age; otherwise that of a check started now (or of the one
  // already running), once it completes.
  asio::awaitable<Result<void>> Current();

 private:
  asio::awaitable<void> RunCheck();

  asio::any_io_executor executor_;
  Check check_;
  std::chrono::steady_clock::duration max_age_;
  std::optional<Result<void>> last_;
  std::chrono::steady_clock::time_point checked_at_;
  bool running_ = false;
  asio::steady_timer done_;  // never expires by itself: cancelled when a check completes, waking its waiters
};
