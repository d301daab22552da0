// The pool of threads that runs CPU work (decoding, resampling, encoding) so that the I/O threads never do.
//
//   auto picture = co_await compute.Run([&] { return Decode(bytes); });
//
// runs the function on the pool and resumes the awaiting coroutine on its own executor afterwards.
#pragma once

#include <exception>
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
    using Slot = std::conditional_t<std::is_void_v<R>, std::optional<bool>, std::optional<R>>;
    Slot result =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Slot)>(
            [this](auto handler, F work) {
              auto resume = asio::make_work_guard(asio::get_associated_executor(handler));
              asio::post(pool_, [handler = std::move(handler), work = std::move(work),
                                 resume = std::move(resume)]() mutable {
                std::exception_ptr failure;
                Slot slot;
                try {
                  if constexpr (std::is_void_v<R>) {
                    work();
                    slot.emplace(true);
                  } else {
                    slot.emplace(work());
                  }
                } catch (...) {
                  failure = std::current_exception();
                }
                auto executor = resume.get_executor();
                asio::post(executor,
                           [handler = std::move(handler), failure, slot = std::move(slot)]() mutable {
                             std::move(handler)(failure, std::move(slot));
                           });
              });
            },
            asio::use_awaitable, std::move(fn));
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
  }

 private:
  unsigned threads_;
  asio::thread_pool pool_;
};
