// Drives MariaDB Connector/C's non-blocking calls on asio: a `_start` call either finishes at once or
// returns MYSQL_WAIT_* bits; we then wait for the socket (and for the client's own time limit when it sets
// MYSQL_WAIT_TIMEOUT) without holding a thread, and hand the events that happened to the `_cont` call.
//
//   int ret;
//   int status = mysql_stmt_execute_start(&ret, stmt);
//   co_await DriveNonBlocking(wait, mysql, status, [&](int ready) { return mysql_stmt_execute_cont(&ret,
//   stmt, ready); });
#pragma once

#include <mysql.h>

#include <utility>

#include "platform/core/asio.h"

class SocketWait {
 public:
  explicit SocketWait(asio::any_io_executor executor);
  SocketWait(const SocketWait&) = delete;
  SocketWait& operator=(const SocketWait&) = delete;

  // Waits for what `status` asks for on the client's current socket and returns the MYSQL_WAIT_* bits
  // that became ready. The socket is watched only during the wait: between waits the client may close
  // it (on an error, or while trying the next address), and a registration left behind could then
  // swallow the events of an unrelated socket that reuses the number.
  asio::awaitable<int> Wait(MYSQL* mysql, int status);

 private:
  asio::posix::stream_descriptor socket_;
  asio::steady_timer timer_;
};

// Runs `cont(ready)` until the call has finished (status 0).
template <class Cont>
asio::awaitable<void> DriveNonBlocking(SocketWait& wait, MYSQL* mysql, int status, Cont cont) {
  while (status != 0) {
    const int ready = co_await wait.Wait(mysql, status);
    status = cont(ready);
  }
}
