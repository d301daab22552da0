// The connection pool behind the database handle. Connections are opened on demand by the queries, at most
// `max_open` at once when that is set (else any number), and at most `max_idle` are kept for reuse when
// given back; none ever expires. Safe for concurrent use from all threads of one io_context.
//
// A lookup that finds no idle connection and no room for a new one waits, first come, first served, for a
// connection that another lookup gives back: it is handed over directly, never parked idle meanwhile. When
// the server refuses a login for its own connection limit (Error 1040), the lookup waits the same way, and
// the pool takes what the server held for it then as its limit, so that later lookups wait instead of
// logging in only to be refused; one login beyond it is tried at most once per kMysqlLimitProbeInterval
// (at once again after a success), which also serves lookups when the limit is taken by other clients
// alone. A lookup waits kMysqlConnectionWait at most, then fails with the server's refusal (or, at our own
// cap, with the pool's error).
//
// A query whose connection turns out to be broken is retried: up to two attempts on a pooled (or new)
// connection, then one on a connection that is not an idle one; only the last error is returned. Failing to
// open a connection (refused, login denied, no answer in time) is an answer in itself and is not retried.
//
// The client's non-blocking calls, and all of the pool's own state, live on a small io_context of the
// pool's own, on one thread, and a lookup hops there and back. The client suspends a call on a private
// stack, and code compiled into it may keep the address of the thread's errno across that suspension:
// resumed on another thread, it would read or write the first thread's errno (seen as "Can't connect ...
// (115)" instead of "(111)", and a stale EAGAIN could end a read). One thread that only waits and parses
// costs no worker and keeps every call on the thread it started on.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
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

class MysqlPool {
 public:
  explicit MysqlPool(MysqlParams params, MysqlPoolOptions options = {});
  ~MysqlPool();
  MysqlPool(const MysqlPool&) = delete;
  MysqlPool& operator=(const MysqlPool&) = delete;

  // MysqlSession::SelectFirst on a connection of the pool, with the retry rule above. Resumes the caller
  // on its own executor. `sql` must stay valid until the call completes.
  asio::awaitable<Result<FirstColumn>> SelectFirst(size_t slot, std::string_view sql, std::string param);

  size_t IdleCount() const { return idle_count_.load(std::memory_order_relaxed); }
  // Connections open now: those in use by a query and the idle ones.
  size_t OpenCount() const { return open_count_.load(std::memory_order_relaxed); }
  // Lookups waiting for a connection.
  size_t WaitingCount() const { return waiting_count_.load(std::memory_order_relaxed); }
  // When the server last answered a query of ours (a row or no row); empty before the first answer.
  std::optional<std::chrono::steady_clock::time_point> LastAnswer() const;

 private:
  using Clock = std::chrono::steady_clock;
  using SessionPtr = std::unique_ptr<MysqlSession>;
  struct Waiter;
  // How a wait ended: a connection handed over, room made for a new one (counted in opening_), or neither
  // before the deadline.
  struct Served {
    SessionPtr session;
    bool may_open = false;
    bool probe = false;  // the room is the one login beyond the server's limit
  };

  // A connection for one attempt: idle (unless `fresh`), new, or handed over after a wait. A `retry` (its
  // connection broke) waits at the head of the queue: it came first.
  asio::awaitable<Result<SessionPtr>> Acquire(bool fresh, bool retry, Clock::time_point deadline);
  // Logs in on room already counted in opening_; learns the server's limit from a refusal.
  asio::awaitable<Result<SessionPtr>> OpenCounted(bool probe);
  // Queues the caller (at the front: it was first already) until Serve or the deadline.
  asio::awaitable<Served> Wait(Clock::time_point deadline, bool at_front);
  Error WaitFailed() const;
  SessionPtr TakeIdle();
  void GiveBack(SessionPtr session);
  // Takes the first waiter out of the queue and wakes it with `served`.
  void ServeFirst(Served served);
  // A connection of ours closed (or a login failed): room for the next waiter.
  void Closed();
  void LetWaitersIn();
  size_t Cap() const;
  void ArmProbe();
  void Probe();
  void PublishCounts();
  // Try number `attempt` (from 0); sets `retry` when the query broke on a connection that had been opened.
  asio::awaitable<Result<FirstColumn>> Attempt(int attempt, Clock::time_point deadline, size_t slot,
                                               std::string_view sql, std::string_view param, bool& retry);
  // The retry loop, on the driver thread (the result travels in an optional: co_spawn wants a default).
  asio::awaitable<std::optional<Result<FirstColumn>>> WithRetry(size_t slot, std::string_view sql,
                                                                std::string param);

  asio::io_context driver_{1};
  asio::executor_work_guard<asio::io_context::executor_type> driver_guard_{driver_.get_executor()};
  const MysqlParams params_;
  const MysqlPoolOptions options_;

  // Driver thread only.
  std::vector<SessionPtr> idle_;    // most recently given back last
  std::deque<Waiter*> waiters_;     // first come, first served
  size_t open_ = 0;                 // connections open: in use or idle
  size_t opening_ = 0;              // logins under way, or room promised to a waiter
  size_t server_limit_ = SIZE_MAX;  // what the server held for us when it last refused a login
  std::optional<Error> refusal_;    // that refusal, for lookups that wait for room in vain
  bool probing_ = false;            // the one login beyond server_limit_ is under way
  Clock::time_point probe_at_{};
  asio::steady_timer probe_timer_{driver_};
  bool probe_armed_ = false;

  // Copies for the gauges, read from any thread.
  std::atomic<size_t> idle_count_{0};
  std::atomic<size_t> open_count_{0};
  std::atomic<size_t> waiting_count_{0};
  std::atomic<Clock::rep> answered_at_{0};  // Clock ticks; 0 before the first answer
  std::thread driver_thread_;               // last: started once everything else is ready
};
