/*
 * Shares one check among concurrent probes: Current returns a cached outcome that is young enough,
 * or starts RunCheck and waits on a timer whose cancellation signals the result.
 */
#include "platform/metrics/readiness.h"

Readiness::Readiness(asio::any_io_executor executor, Check check, std::chrono::steady_clock::duration max_age)
    : executor_(executor), check_(std::move(check)), max_age_(max_age), done_(executor) {}

asio::awaitable<Result<void>> Readiness::Current() {
  if (last_ && std::chrono::steady_clock::now() - checked_at_ < max_age_) co_return *last_;
  if (!running_) {
    running_ = true;
    done_.expires_at(asio::steady_timer::time_point::max());
    asio::co_spawn(executor_, RunCheck(), asio::detached);
  }
  // co_spawn may run the check inline up to its first wait, or to its end when it never waits.
  if (running_) co_await done_.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return last_ ? *last_ : Result<void>(Error{"not checked yet"});
}

asio::awaitable<void> Readiness::RunCheck() {
  Result<void> outcome = Error{"the check failed unexpectedly"};
  try {
    outcome = co_await check_();
  } catch (const std::exception& fault) {
    outcome = Error{fault.what()};
  }
  // The outcome is stored and running_ cleared before the cancel, because woken waiters read
  // last_. Their waits end with an error code, which as_tuple returns instead of throwing.
  last_ = std::move(outcome);
  checked_at_ = std::chrono::steady_clock::now();
  running_ = false;
  done_.cancel();
}
