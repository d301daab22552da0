// The connection pool behind the database handle: connections are opened on demand by the queries, any
// number may be open at once, at most kMysqlMaxIdleConnections are kept for reuse when given back, and
// none ever expires. Safe for concurrent use from all threads of one io_context.
//
// A query whose connection turns out to be broken is retried: up to two attempts on a pooled (or new)
// connection, then one on a newly opened connection; only the last error is returned. Failing to open a
// connection (refused, login denied, no answer in time) is an answer in itself and is not retried.
//
// The client's non-blocking calls run on a small io_context of the pool's own, on one thread, and a
// lookup hops there and back. The client suspends a call on a private stack, and code compiled into it
// may keep the address of the thread's errno across that suspension: resumed on another thread, it
// would read or write the first thread's errno (seen as "Can't connect ... (115)" instead of "(111)",
// and a stale EAGAIN could end a read). One thread that only waits and parses costs no worker and
// keeps every call on the thread it started on.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "models/mysql/first_column.h"
#include "models/mysql/mysql_params.h"
#include "platform/core/asio.h"
#include "platform/core/result.h"

class MysqlSession;

struct MysqlPoolOptions {
  size_t max_idle = kMysqlMaxIdleConnections;
  // Drop an idle connection that the server has already closed before handing it out. Off only in tests
  // that need a pooled connection to break mid-query.
  bool check_idle = true;
};

class MysqlPool {
 public:
  explicit MysqlPool(MysqlParams params, MysqlPoolOptions options = {});
  ~MysqlPool();
  MysqlPool(const MysqlPool&) = delete;
  MysqlPool& operator=(const MysqlPool&) = delete;

  // MysqlSession::SelectFirst on a connection of the pool, with the retry rule above. Resumes the caller
  // on its own executor. `sql` must stay valid until the call completes.
  asio::awaitable<Result<FirstColumn>> SelectFirst(size_t slot, std::string_view sql, std::string param);

  size_t IdleCount() const;
  // Connections open now: those in use by a query and the idle ones.
  size_t OpenCount() const { return IdleCount() + in_use_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<MysqlSession> TakeIdle();
  void GiveBack(std::unique_ptr<MysqlSession> session);
  // One try; sets `retry` when the query broke on a connection that had been opened.
  asio::awaitable<Result<FirstColumn>> Attempt(bool fresh, size_t slot, std::string_view sql,
                                               std::string_view param, bool& retry);
  // The retry loop, on the driver thread (the result travels in an optional: co_spawn wants a default).
  asio::awaitable<std::optional<Result<FirstColumn>>> WithRetry(size_t slot, std::string_view sql,
                                                                std::string param);

  asio::io_context driver_{1};
  asio::executor_work_guard<asio::io_context::executor_type> driver_guard_{driver_.get_executor()};
  const MysqlParams params_;
  const MysqlPoolOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<MysqlSession>> idle_;  // most recently given back last
  std::atomic<size_t> in_use_{0};                    // sessions a query holds outside idle_
  std::thread driver_thread_;                        // last: started once everything else is ready
};
