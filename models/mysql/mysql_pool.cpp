#include "models/mysql/mysql_pool.h"

#include <algorithm>
#include <future>
#include <utility>

#include "models/mysql/mysql_errors.h"
#include "models/mysql/mysql_session.h"

namespace {

// Two attempts on whatever connection the pool has, then one on a connection that is not an idle one.
constexpr int kAttempts = 3;

std::string DurationText(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace

// A lookup in the queue; it lives in the waiting coroutine's frame.
struct MysqlPool::Waiter {
  Waiter(asio::io_context& io, Clock::time_point deadline) : wake(io, deadline) {}
  asio::steady_timer wake;  // expires at the deadline; cancelled when the waiter is served
  Served served;
  bool done = false;
};

MysqlPool::MysqlPool(MysqlParams params, MysqlPoolOptions options)
    : params_(std::move(params)), options_(options), driver_thread_([this] { driver_.run(); }) {}

MysqlPool::~MysqlPool() {
  // The sessions' waits belong to the driver's io_context, and its state to its thread: cleared there.
  std::promise<void> cleared;
  asio::post(driver_, [&] {
    idle_.clear();
    probe_timer_.cancel();
    cleared.set_value();
  });
  cleared.get_future().wait();
  driver_guard_.reset();
  driver_.stop();
  driver_thread_.join();
}

void MysqlPool::PublishCounts() {
  idle_count_.store(idle_.size(), std::memory_order_relaxed);
  open_count_.store(open_, std::memory_order_relaxed);
  waiting_count_.store(waiters_.size(), std::memory_order_relaxed);
}

size_t MysqlPool::Cap() const {
  return std::min(options_.max_open != 0 ? options_.max_open : SIZE_MAX, server_limit_);
}

MysqlPool::SessionPtr MysqlPool::TakeIdle() {
  SessionPtr taken;
  while (!idle_.empty() && !taken) {
    SessionPtr s = std::move(idle_.back());
    idle_.pop_back();
    if (options_.check_idle && s->IdleSocketLooksClosed()) {
      --open_;  // closed as `s` goes
    } else {
      taken = std::move(s);
    }
  }
  PublishCounts();
  return taken;
}

void MysqlPool::GiveBack(SessionPtr session) {
  if (!session->reusable()) {
    session.reset();
    Closed();
    return;
  }
  if (!waiters_.empty()) {
    // Straight to the first in the queue: an idle connection would be open to whoever asks next.
    ServeFirst(Served{.session = std::move(session)});
  } else if (idle_.size() < options_.max_idle) {
    idle_.push_back(std::move(session));
  } else {
    --open_;  // beyond the idle cap: closed as `session` goes
  }
  PublishCounts();
}

void MysqlPool::ServeFirst(Served served) {
  Waiter* first = waiters_.front();
  waiters_.pop_front();
  first->served = std::move(served);
  first->done = true;
  first->wake.cancel();  // it resumes on the driver thread after this
}

void MysqlPool::Closed() {
  --open_;
  PublishCounts();
  LetWaitersIn();
}

void MysqlPool::LetWaitersIn() {
  while (!waiters_.empty() && open_ + opening_ < Cap()) {
    ++opening_;  // the room is counted now, so that nobody else takes it before the waiter runs
    ServeFirst(Served{.session = nullptr, .may_open = true});
  }
  PublishCounts();
}

void MysqlPool::ArmProbe() {
  if (probe_armed_ || probing_ || server_limit_ == SIZE_MAX) return;
  probe_armed_ = true;
  probe_timer_.expires_at(probe_at_);
  probe_timer_.async_wait([this](boost::system::error_code ec) {
    probe_armed_ = false;
    if (!ec) Probe();
  });
}

void MysqlPool::Probe() {
  if (waiters_.empty() || probing_) return;  // the next waiter arms it again
  if (options_.max_open != 0 && open_ + opening_ >= options_.max_open) return;  // our own cap holds them
  if (open_ + opening_ < Cap()) {
    LetWaitersIn();
    return;
  }
  probing_ = true;
  ++opening_;
  ServeFirst(Served{.session = nullptr, .may_open = true, .probe = true});
  PublishCounts();
}

asio::awaitable<MysqlPool::Served> MysqlPool::Wait(Clock::time_point deadline, bool at_front) {
  Waiter waiter(driver_, deadline);
  if (at_front) {
    waiters_.push_front(&waiter);
  } else {
    waiters_.push_back(&waiter);
  }
  LetWaitersIn();  // room that nobody was queued for
  ArmProbe();
  if (!waiter.done) co_await waiter.wake.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!waiter.done) {  // the deadline passed
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
    PublishCounts();
  }
  co_return std::move(waiter.served);
}

Error MysqlPool::WaitFailed() const {
  if (refusal_ && server_limit_ < (options_.max_open != 0 ? options_.max_open : SIZE_MAX)) return *refusal_;
  std::string text = "no database connection free within " + DurationText(options_.wait_limit);
  if (options_.max_open != 0)
    text += ": all " + std::to_string(options_.max_open) + " (mysql.max_open) in use";
  return Error{std::move(text)};
}

asio::awaitable<Result<MysqlPool::SessionPtr>> MysqlPool::OpenCounted(bool probe) {
  Result<SessionPtr> opened = co_await MysqlSession::Open(driver_.get_executor(), params_);
  --opening_;
  if (probe) probing_ = false;
  if (opened) {
    ++open_;
    if (server_limit_ != SIZE_MAX && open_ > server_limit_) {
      server_limit_ = open_;  // the server holds more for us than it did when it refused
      probe_at_ = Clock::now();
      ArmProbe();  // the next waiter may try one more at once
    }
    PublishCounts();
    co_return opened;
  }
  if (IsConnectionLimit(opened.error())) {
    // Whatever is open or opening is what the server allows us now; a login that is refused too lowers it.
    server_limit_ = open_ + opening_;
    refusal_ = opened.error();
    probe_at_ = Clock::now() + options_.probe_interval;
    ArmProbe();
  } else {
    LetWaitersIn();  // the room this login held is free again
  }
  co_return opened;
}

asio::awaitable<Result<MysqlPool::SessionPtr>> MysqlPool::Acquire(bool fresh, bool retry,
                                                                  Clock::time_point deadline) {
  bool first = retry;  // a lookup that came before every waiter keeps its turn
  for (;;) {
    Served got;
    if (waiters_.empty()) {
      if (!fresh) {
        if (SessionPtr s = TakeIdle()) co_return s;
      }
      if (open_ + opening_ < Cap()) {
        ++opening_;
        got.may_open = true;
      }
    }
    if (!got.may_open) {
      if (Clock::now() >= deadline) co_return WaitFailed();
      got = co_await Wait(deadline, first);
      if (got.session) {
        if (!options_.check_idle || !got.session->IdleSocketLooksClosed()) co_return std::move(got.session);
        got.session.reset();  // closed by the server since its last query: its room is ours
        --open_;
        ++opening_;
        got.may_open = true;
      } else if (!got.may_open) {
        co_return WaitFailed();
      }
    }
    Result<SessionPtr> opened = co_await OpenCounted(got.probe);
    if (opened || !IsConnectionLimit(opened.error()) || Clock::now() >= deadline) co_return opened;
    first = true;  // refused at the head of the queue, or with none
  }
}

asio::awaitable<Result<FirstColumn>> MysqlPool::Attempt(int attempt, Clock::time_point deadline, size_t slot,
                                                        std::string_view sql, std::string_view param,
                                                        bool& retry) {
  retry = false;
  Result<SessionPtr> session = co_await Acquire(attempt == kAttempts - 1, attempt > 0, deadline);
  if (!session) co_return session.error();
  Result<FirstColumn> row = co_await (*session)->SelectFirst(slot, sql, param);
  if (row)
    answered_at_.store(std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1),
                       std::memory_order_relaxed);
  retry = !row && IsBrokenConnection(row.error());
  GiveBack(std::move(*session));
  co_return row;
}

std::optional<MysqlPool::Clock::time_point> MysqlPool::LastAnswer() const {
  const Clock::rep at = answered_at_.load(std::memory_order_relaxed);
  if (at == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(at));
}

asio::awaitable<Result<FirstColumn>> MysqlPool::SelectFirst(size_t slot, std::string_view sql,
                                                            std::string param) {
  std::optional<Result<FirstColumn>> row =
      co_await asio::co_spawn(driver_, WithRetry(slot, sql, std::move(param)), asio::use_awaitable);
  co_return std::move(*row);
}

asio::awaitable<std::optional<Result<FirstColumn>>> MysqlPool::WithRetry(size_t slot, std::string_view sql,
                                                                         std::string param) {
  const Clock::time_point deadline = Clock::now() + options_.wait_limit;
  std::optional<Result<FirstColumn>> row;
  bool retry = true;
  for (int attempt = 0; attempt < kAttempts && retry; ++attempt) {
    row = co_await Attempt(attempt, deadline, slot, sql, param, retry);
  }
  co_return row;
}
