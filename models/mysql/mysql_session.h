// One open connection to the database, used by one query at a time: it logs in, sets the character set,
// and runs one-parameter, one-column SELECTs through prepared statements that it keeps for reuse.
#pragma once

#include <mysql.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/mysql/first_column.h"
#include "models/mysql/mysql_params.h"
#include "models/mysql/socket_wait.h"
#include "platform/core/asio.h"
#include "platform/core/result.h"

class MysqlSession {
 public:
  // Logs in with the fixed options (TCP, utf8mb4, no TLS, our time limits) and sends SET NAMES.
  static asio::awaitable<Result<std::unique_ptr<MysqlSession>>> Open(asio::any_io_executor executor,
                                                                     const MysqlParams& params);
  ~MysqlSession();
  MysqlSession(const MysqlSession&) = delete;
  MysqlSession& operator=(const MysqlSession&) = delete;

  // Runs `sql` (one `?`, one result column) with `param` bound as text and reads the first row; further
  // rows are discarded. `slot` names the statement for reuse: the same slot must always carry the same sql.
  asio::awaitable<Result<FirstColumn>> SelectFirst(size_t slot, std::string_view sql, std::string_view param);

  // False once an error left the connection in doubt; such a session is closed, not reused.
  bool reusable() const { return reusable_; }
  // An idle connection whose socket is readable has been closed (or written to) by the server.
  bool IdleSocketLooksClosed() const;

 private:
  struct Statement {
    MYSQL_STMT* stmt = nullptr;
    std::string column;
  };

  MysqlSession(asio::any_io_executor executor, MYSQL* mysql);
  template <class Cont>
  asio::awaitable<void> Drive(int status, Cont cont);
  asio::awaitable<Result<Statement*>> Prepare(size_t slot, std::string_view sql);
  asio::awaitable<Result<FirstColumn>> Fetch(Statement& statement);
  asio::awaitable<void> CloseStatement(Statement& statement);
  // Notes whether the connection survives `error` and passes it on.
  Error Failed(Error error);
  // A call on `statement` failed: notes whether the connection survives, closes the statement and gives
  // the client's error.
  asio::awaitable<Error> StatementFailed(Statement& statement);

  MYSQL* mysql_;
  SocketWait wait_;
  std::vector<Statement> statements_;
  std::string buffer_;  // receives short column values without an allocation per query
  bool reusable_ = true;
  bool in_call_ = false;  // a non-blocking call is suspended: the handle must not be closed under it
};
