// What the database tests share: the test server's parameters, a plain blocking client to set up rows,
// an io_context run by several threads with bounded waits, and a private server that a test may stop.
#pragma once

#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "models/mysql/mysql_params.h"
#include "platform/core/asio.h"

// The shared test server from TEST_MYSQL_*, or nothing when it is not set.
std::optional<MysqlParams> TestServerParams();

// Ids that no other test process uses: the tests share the database and run in parallel.
int64_t UniqueId();

// A blocking client for preparing and inspecting data (not the code under test).
class AdminClient {
 public:
  // Over TCP with the given parameters, or over a Unix socket as root when `socket` is set.
  explicit AdminClient(const MysqlParams& params, const std::string& socket = "");
  ~AdminClient();
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  bool Exec(const std::string& sql);
  std::optional<std::string> QueryOne(const std::string& sql);
  void Insert(const std::string& table, const std::string& column, int64_t id,
              const std::optional<std::string>& value);

 private:
  MYSQL* mysql_;
  bool ok_ = false;
  std::string error_;
};

class IoThreads {
 public:
  explicit IoThreads(unsigned threads = 4);
  ~IoThreads();
  asio::io_context& io() { return io_; }

  // Runs the awaitable on the io_context and waits for it, at most `limit`; a hang ends the test process.
  template <class T>
  T Await(asio::awaitable<T> work, std::chrono::seconds limit = std::chrono::seconds(90)) {
    return Wait(Spawn(std::move(work)), limit);
  }
  // Starts the awaitable on the io_context (results need not be default-constructible, unlike use_future).
  template <class T>
  std::future<T> Spawn(asio::awaitable<T> work) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    asio::co_spawn(io_, Deliver(std::move(work), promise), asio::detached);
    return future;
  }
  template <class T>
  static T Wait(std::future<T> future, std::chrono::seconds limit = std::chrono::seconds(90)) {
    if (future.wait_for(limit) != std::future_status::ready) Hung();
    return future.get();
  }

 private:
  template <class T>
  static asio::awaitable<void> Deliver(asio::awaitable<T> work, std::shared_ptr<std::promise<T>> promise) {
    promise->set_value(co_await std::move(work));
  }
  [[noreturn]] static void Hung();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// A MariaDB server of the test's own, in a temporary directory on a free port, with the test schema.
class PrivateServer {
 public:
  PrivateServer();
  ~PrivateServer();
  bool Start();  // first start creates the data directory and the schema
  bool Stop();
  const std::string& socket() const { return socket_; }
  std::string Diagnostics() const;  // the script's output and the server's error log
  MysqlParams params() const;

 private:
  bool Script(const std::string& args);
  std::string dir_;
  std::string socket_;
  int port_ = 0;
  bool has_schema_ = false;
};
