// The service's one database handle: opened once at start, shared by every request, never closed. It turns
// a request's group and id into the picture reference stored for them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "models/mysql/mysql_params.h"
#include "platform/core/asio.h"
#include "platform/core/result.h"

class MysqlPool;  // keeps the database client's own header out of the code that only looks pictures up

class MysqlConnection {
 public:
  // `io` is not kept: lookups resume on the executor of their caller, and the database calls run on the
  // pool's own thread.
  explicit MysqlConnection(asio::io_context& io);
  ~MysqlConnection();

  // Reads mysql.user, mysql.password, mysql.host, mysql.port and mysql.database from the configuration
  // store and opens the handle. Opening checks the parameters only and makes no connection. On failure it
  // logs "连接数据库失败" with the error and returns it; lookups then fail. The optional mysql.max_open and
  // mysql.max_idle set the pool's caps; a value that cannot be used is logged ("配置项无效") and left out.
  Result<void> Init();
  // The same with parameters given directly.
  Result<void> InitWith(MysqlParams params, MysqlPoolOptions options = {});

  // The reference stored for `id` in the group's table: the first matching row's column, bytes as they
  // are. Errors: "group 参数错误" for an unknown group (the database is not touched), "sql: no rows in
  // result set", the scan error for a NULL column, or what the client or server reports.
  asio::awaitable<Result<std::string>> GetImageContent(std::string group, std::string id);

  // Open connections held for reuse (0 before Init).
  size_t IdleConnections() const;
  // Open connections, in use or idle (0 before Init).
  size_t OpenConnections() const;
  // Lookups waiting for a connection (0 before Init).
  size_t WaitingLookups() const;
  // When the server last answered a lookup (a row or no row); empty before the first answer.
  std::optional<std::chrono::steady_clock::time_point> LastAnswer() const;

 private:
  std::unique_ptr<MysqlPool> db;  // absent until Init succeeds
};
