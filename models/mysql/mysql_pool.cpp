#include "models/mysql/mysql_pool.h"

#include <utility>

#include "models/mysql/mysql_errors.h"
#include "models/mysql/mysql_session.h"

namespace {

// Two attempts on whatever connection the pool has, then one on a connection opened for it.
constexpr int kAttempts = 3;

}  // namespace

MysqlPool::MysqlPool(MysqlParams params, MysqlPoolOptions options)
    : params_(std::move(params)), options_(options), driver_thread_([this] { driver_.run(); }) {}

MysqlPool::~MysqlPool() {
  idle_.clear();  // the sessions' waits belong to the driver's io_context: gone before it stops
  driver_guard_.reset();
  driver_.stop();
  driver_thread_.join();
}

size_t MysqlPool::IdleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::unique_ptr<MysqlSession> MysqlPool::TakeIdle() {
  std::vector<std::unique_ptr<MysqlSession>> dead;  // closed outside the lock
  std::unique_ptr<MysqlSession> taken;
  {
    std::lock_guard lock(mutex_);
    while (!idle_.empty() && !taken) {
      std::unique_ptr<MysqlSession> s = std::move(idle_.back());
      idle_.pop_back();
      if (options_.check_idle && s->IdleSocketLooksClosed()) {
        dead.push_back(std::move(s));
      } else {
        taken = std::move(s);
      }
    }
  }
  return taken;
}

void MysqlPool::GiveBack(std::unique_ptr<MysqlSession> session) {
  if (!session->reusable()) return;  // closed here, on the way out
  std::lock_guard lock(mutex_);
  // Beyond the idle cap the session stays in `session` and is closed when the parameter dies, which
  // happens after this function has released the lock.
  if (idle_.size() < options_.max_idle) idle_.push_back(std::move(session));
}

asio::awaitable<Result<FirstColumn>> MysqlPool::Attempt(bool fresh, size_t slot, std::string_view sql,
                                                        std::string_view param, bool& retry) {
  retry = false;
  std::unique_ptr<MysqlSession> session = fresh ? nullptr : TakeIdle();
  if (!session) {
    // A connection that cannot be opened is not a broken one: its error is final.
    Result<std::unique_ptr<MysqlSession>> opened =
        co_await MysqlSession::Open(driver_.get_executor(), params_);
    if (!opened) co_return opened.error();
    session = std::move(*opened);
  }
  in_use_.fetch_add(1, std::memory_order_relaxed);
  Result<FirstColumn> row = co_await session->SelectFirst(slot, sql, param);
  retry = !row && IsBrokenConnection(row.error());
  GiveBack(std::move(session));
  in_use_.fetch_sub(1, std::memory_order_relaxed);
  co_return row;
}

asio::awaitable<Result<FirstColumn>> MysqlPool::SelectFirst(size_t slot, std::string_view sql,
                                                            std::string param) {
  std::optional<Result<FirstColumn>> row =
      co_await asio::co_spawn(driver_, WithRetry(slot, sql, std::move(param)), asio::use_awaitable);
  co_return std::move(*row);
}

asio::awaitable<std::optional<Result<FirstColumn>>> MysqlPool::WithRetry(size_t slot, std::string_view sql,
                                                                         std::string param) {
  std::optional<Result<FirstColumn>> row;
  bool retry = true;
  for (int attempt = 0; attempt < kAttempts && retry; ++attempt) {
    row = co_await Attempt(attempt == kAttempts - 1, slot, sql, param, retry);
  }
  co_return row;
}
