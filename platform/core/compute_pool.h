// The pool of threads that runs CPU work (decoding, resampling, encoding) so that the I/O threads never do.
//
//   auto picture = co_await compute.Run([&] { return Decode(bytes); });
//
// runs the function on the pool and resumes the awaiting coroutine on its own executor afterwards.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/core/asio.h"

class ComputePool {
 public:
  explicit ComputePool(unsigned threads) : threads_(threads), pool_(threads) {}
  ~ComputePool() { pool_.join(); }

  unsigned threads() const { return threads_; }
  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> Run(F fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      co_await asio::co_spawn(
          pool_, [&]() -> asio::awaitable<void> { fn(); co_return; }, asio::use_awaitable);
    } else {
      // co_spawn needs a default-constructible result; Result<T> is not, so it travels in an optional.
      std::optional<R> result = co_await asio::co_spawn(
          pool_, [&]() -> asio::awaitable<std::optional<R>> { co_return std::optional<R>(fn()); },
          asio::use_awaitable);
      co_return std::move(*result);
    }
  }

 private:
  unsigned threads_;
  asio::thread_pool pool_;
};
