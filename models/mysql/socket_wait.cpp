#include "models/mysql/socket_wait.h"

#include <chrono>
#include <variant>

namespace {

// Gives the descriptor back to the client without closing it, whatever way the wait ends.
struct ReleaseOnExit {
  asio::posix::stream_descriptor& socket;
  ~ReleaseOnExit() {
    if (socket.is_open()) socket.release();
  }
};

}  // namespace

SocketWait::SocketWait(asio::any_io_executor executor) : socket_(executor), timer_(executor) {}

asio::awaitable<int> SocketWait::Wait(MYSQL* mysql, int status) {
  using namespace asio::experimental::awaitable_operators;
  const auto tuple = asio::as_tuple(asio::use_awaitable);
  const bool timed = (status & MYSQL_WAIT_TIMEOUT) != 0;
  if (timed) timer_.expires_after(std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql)));

  int wanted = 0;
  asio::posix::descriptor_base::wait_type kind = asio::posix::descriptor_base::wait_read;
  if (status & MYSQL_WAIT_READ) {
    wanted = MYSQL_WAIT_READ;
  } else if (status & MYSQL_WAIT_WRITE) {
    wanted = MYSQL_WAIT_WRITE, kind = asio::posix::descriptor_base::wait_write;
  } else if (status & MYSQL_WAIT_EXCEPT) {
    wanted = MYSQL_WAIT_EXCEPT, kind = asio::posix::descriptor_base::wait_error;
  }

  if (wanted == 0) {
    if (timed) co_await timer_.async_wait(tuple);
    co_return MYSQL_WAIT_TIMEOUT;
  }

  const my_socket fd = mysql_get_socket(mysql);
  boost::system::error_code ec;
  if (fd >= 0) socket_.assign(fd, ec);
  if (fd < 0 || ec) {
    // Nothing to wait on: report the time limit as reached so that the call fails instead of spinning.
    co_return MYSQL_WAIT_TIMEOUT;
  }
  ReleaseOnExit release{socket_};

  if (!timed) {
    auto [wait_error] = co_await socket_.async_wait(kind, tuple);
    co_return wait_error ? MYSQL_WAIT_TIMEOUT : wanted;
  }
  auto outcome = co_await (socket_.async_wait(kind, tuple) || timer_.async_wait(tuple));
  if (outcome.index() == 0 && !std::get<0>(std::get<0>(outcome))) co_return wanted;
  // The time limit passed, or the wait was cancelled: either way the call is to give up.
  co_return MYSQL_WAIT_TIMEOUT;
}
