/*
 * Checks that probes arriving together share one run of the check, that its outcome is reused
 * until it reaches the given age, and that a failure keeps its text. Each test starts a coroutine
 * through RunOn, which drives the io_context on the test's own thread. Since everything runs on
 * that thread, the counters and flags captured by reference need no lock.
 */
#include "platform/metrics/readiness.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Runs `body` on a fresh single-threaded io_context until it completes.
template <class Body>
void RunOn(asio::io_context& io, Body body) {
  // run_for also returns when its ten seconds are up, and only this flag tells a finished body
  // from a stuck one.
  bool done = false;
  asio::co_spawn(io, body(), [&](std::exception_ptr failure) {
    done = true;
    if (failure) std::rethrow_exception(failure);
  });
  io.run_for(10s);
  ASSERT_TRUE(done);
}

}  // namespace

TEST(Readiness, OneCheckServesTheProbesOfItsAgeAndFailuresCarryTheirReason) {
  asio::io_context io;
  int checks = 0;
  bool up = false;
  Readiness readiness(
      io.get_executor(),
      [&]() -> asio::awaitable<Result<void>> {
        ++checks;
        asio::steady_timer slow(io, 20ms);  // probes that come meanwhile wait for this one check
        co_await slow.async_wait(asio::use_awaitable);
        if (up) co_return Result<void>{};
        co_return Error{"database: refused"};
      },
      200ms);

  RunOn(io, [&]() -> asio::awaitable<void> {
    std::vector<Result<void>> answers;
    auto probe = [&]() -> asio::awaitable<void> { answers.push_back(co_await readiness.Current()); };
    asio::co_spawn(io, probe(), asio::detached);
    asio::co_spawn(io, probe(), asio::detached);
    co_await probe();
    // The two detached probes may resume after the awaited one; this pause lets them store their
    // answers before these are counted.
    asio::steady_timer settle(io, 10ms);
    co_await settle.async_wait(asio::use_awaitable);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(answers.size(), 3u);
    for (const Result<void>& answer : answers) {
      EXPECT_FALSE(answer);
      if (answer) continue;
      EXPECT_EQ(answer.error().text, "database: refused");
    }

    // The check would succeed from now on, but the stored failure is far younger than 200 ms and
    // must still be served.
    up = true;
    EXPECT_FALSE(co_await readiness.Current());  // still the cached outcome
    EXPECT_EQ(checks, 1);
    // 250 ms is past the age of 200 ms, so the next call has to run the check a second time.
    asio::steady_timer age(io, 250ms);
    co_await age.async_wait(asio::use_awaitable);
    EXPECT_TRUE(co_await readiness.Current());
    EXPECT_EQ(checks, 2);
  });
}

// The check ends without ever suspending, so Current cannot count on other probes or timers
// running before the outcome is there.
TEST(Readiness, ACheckThatNeverWaitsAnswersAtOnce) {
  asio::io_context io;
  Readiness readiness(
      io.get_executor(), []() -> asio::awaitable<Result<void>> { co_return Error{"handle is not open"}; },
      1s);
  RunOn(io, [&]() -> asio::awaitable<void> {
    Result<void> answer = co_await readiness.Current();
    EXPECT_FALSE(answer);
  });
}
