#include "platform/core/compute_pool.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/result.h"

TEST(ComputePool, RunsOnThePoolAndResumesOnTheCallersExecutor) {
  asio::io_context io;
  ComputePool pool(2);
  std::thread::id io_thread, work_thread, after_thread;
  Result<int> out = Error{"not run"};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        io_thread = std::this_thread::get_id();
        out = co_await pool.Run([&]() -> Result<int> {
          work_thread = std::this_thread::get_id();
          return 42;
        });
        after_thread = std::this_thread::get_id();
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, 42);
  EXPECT_NE(work_thread, io_thread);
  EXPECT_EQ(after_thread, io_thread);
}

TEST(ComputePool, ExceptionsReachTheAwaitingCoroutine) {
  asio::io_context io;
  ComputePool pool(1);
  bool caught = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await pool.Run([]() -> int { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
          caught = true;
        }
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(caught);
}
