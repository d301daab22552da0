// A time limit on a connection's socket: when it runs out, the socket's pending operations are cancelled
// and complete with operation_aborted. Used on the connection's strand only, like the socket itself.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/core/asio.h"

class Deadline {
 public:
  explicit Deadline(asio::ip::tcp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {}

  void Arm(std::chrono::steady_clock::duration limit) {
    const uint64_t generation = ++generation_;
    expired_ = false;
    timer_.expires_after(limit);
    timer_.async_wait([this, generation](const boost::system::error_code& error) {
      // On error (the timer was cancelled or destroyed) `this` may be gone: look at nothing else.
      if (error || generation != generation_) return;
      expired_ = true;
      boost::system::error_code ignored;
      socket_.cancel(ignored);
    });
  }

  // A handler already queued by an expiry sees the new generation and does nothing.
  void Disarm() {
    ++generation_;
    timer_.cancel();
  }

  bool expired() const { return expired_; }

 private:
  asio::ip::tcp::socket& socket_;
  asio::steady_timer timer_;
  uint64_t generation_ = 0;
  bool expired_ = false;
};
