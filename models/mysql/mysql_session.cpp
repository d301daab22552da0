/*
 * Runs the client's non-blocking calls as coroutines: each `_start` call is followed by Drive,
 * which waits on the socket and feeds `_cont` until the status is 0. Open connects and sets the
 * character set; SelectFirst then takes a statement from Prepare, binds, executes, buffers the
 * result, lets Fetch read one row and frees the result. Statement errors go through Failed, which
 * decides whether the connection stays reusable, and CloseStatement consults that flag before it
 * talks to the server. One handle serves all of this, so a query must complete before the next
 * starts.
 */
#include "models/mysql/mysql_session.h"

#include <poll.h>

#include <algorithm>
#include <mutex>

#include "models/mysql/mysql_errors.h"

namespace {

// A value of exactly 1024 bytes still fits; one of 1025 takes the second read in Fetch.
constexpr size_t kInlineValueBytes = 1024;

// Library initialisation is not thread-safe, so the first Open does it and concurrent ones wait
// for it.
void InitClientLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Clears a flag when the call it guards ends, however it ends.
struct CallGuard {
  bool& flag;
  explicit CallGuard(bool& f) : flag(f) { flag = true; }
  ~CallGuard() { flag = false; }
};

}  // namespace

// Takes over `mysql`. The buffer gets its full size here because Fetch offers the client
// buffer_.size() bytes, not its capacity.
MysqlSession::MysqlSession(asio::any_io_executor executor, MYSQL* mysql)
    : mysql_(mysql), wait_(executor), buffer_(kInlineValueBytes, '\0') {}

MysqlSession::~MysqlSession() {
  if (in_call_)
    return;  // the coroutine was torn down mid-call; freeing the handle under it is worse than a leak
  // mysql_close detaches the statements (no traffic for them), mysql_stmt_close then only frees memory.
  // Closing sends COM_QUIT, a few bytes into an idle socket's empty send buffer: it does not wait.
  mysql_close(mysql_);
  for (Statement& s : statements_) {
    if (s.stmt != nullptr) mysql_stmt_close(s.stmt);
  }
}

// A status of 0 means the `_start` call has already finished and nothing is awaited. The `cont`
// lambdas refer to locals of the calling coroutine, which must therefore await Drive before those
// go out of scope.
template <class Cont>
asio::awaitable<void> MysqlSession::Drive(int status, Cont cont) {
  CallGuard guard(in_call_);
  co_await DriveNonBlocking(wait_, mysql_, status, cont);
}

asio::awaitable<Result<std::unique_ptr<MysqlSession>>> MysqlSession::Open(asio::any_io_executor executor,
                                                                          const MysqlParams& params) {
  InitClientLibraryOnce();
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) co_return Error{"database client: out of memory"};
  // The session owns the handle from here on, so the early returns below also close it.
  std::unique_ptr<MysqlSession> session(new MysqlSession(executor, mysql));

  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  const unsigned connect_timeout = kMysqlConnectTimeout.count();
  const unsigned read_timeout = kMysqlReadTimeout.count();
  const unsigned write_timeout = kMysqlWriteTimeout.count();
  const unsigned no_local_files = 0;
  const my_bool off = 0;
  // Has to come before the connect: it sets up the separate stack on which later calls suspend.
  mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
  // Without this the client would take the host name "localhost" to mean the Unix socket.
  mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  // utf8mb4's default collation is utf8mb4_general_ci: that is what the login announces.
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &no_local_files);  // a server must not read our files
  mysql_options(mysql, MYSQL_OPT_SSL_ENFORCE, &off);
  mysql_options(mysql, MYSQL_OPT_RECONNECT, &off);  // a silent reconnect would lose the prepared statements

  const std::string host = params.host.empty() ? "127.0.0.1" : params.host;
  MYSQL* connected = nullptr;
  // The client may use these pointers after a suspension: `host` lives in this coroutine's frame,
  // and `params` must stay valid until Open completes.
  int status =
      mysql_real_connect_start(&connected, mysql, host.c_str(), params.user.c_str(), params.password.c_str(),
                               params.database.empty() ? nullptr : params.database.c_str(),
                               static_cast<unsigned>(params.port), nullptr, 0);
  co_await session->Drive(status,
                          [&](int ready) { return mysql_real_connect_cont(&connected, mysql, ready); });
  // The message is copied into the Error before `session` is destroyed together with the handle
  // that holds it.
  if (connected == nullptr) co_return MysqlError(mysql);

  static constexpr std::string_view kSetNames = "SET NAMES utf8mb4";
  int failed = 0;
  status = mysql_real_query_start(&failed, mysql, kSetNames.data(), kSetNames.size());
  co_await session->Drive(status, [&](int ready) { return mysql_real_query_cont(&failed, mysql, ready); });
  if (failed != 0) co_return MysqlError(mysql);
  co_return session;
}

bool MysqlSession::IdleSocketLooksClosed() const {
  pollfd p{mysql_get_socket(mysql_), POLLIN, 0};
  if (p.fd < 0) return true;
  // The zero timeout makes poll return at once. 0 means nothing is pending; 1 (data, end of stream
  // or a socket error) and -1 (poll itself failed) both count as closed.
  return ::poll(&p, 1, 0) != 0;
}

// The flag is only ever cleared, so one doubtful error ends reuse even if later calls succeed.
// Server error 1064 leaves it set; client error 2013 clears it.
Error MysqlSession::Failed(Error error) {
  // A server error leaves the connection in step; anything the client reports may not.
  if (IsClientError(error.code) || error.code == 0) reusable_ = false;
  return error;
}

// The order matters: closing frees the statement that holds the error, and CloseStatement needs
// the flag that Failed has just settled.
asio::awaitable<Error> MysqlSession::StatementFailed(Statement& statement) {
  Error error = Failed(MysqlError(statement.stmt));
  co_await CloseStatement(statement);
  co_return error;
}

asio::awaitable<void> MysqlSession::CloseStatement(Statement& statement) {
  // On a connection that is going away the destructor frees the statement without telling the server.
  if (statement.stmt == nullptr || !reusable_) co_return;
  // Emptied before the first suspension, so the destructor cannot free the statement a second time
  // and the next Prepare on this slot starts afresh.
  MYSQL_STMT* stmt = std::exchange(statement.stmt, nullptr);
  statement.column.clear();
  my_bool ret = 0;
  const int status = mysql_stmt_close_start(&ret, stmt);
  co_await Drive(status, [&](int ready) { return mysql_stmt_close_cont(&ret, stmt, ready); });
  if (ret != 0) reusable_ = false;
}

// A filled slot is returned at once, without comparing `sql`. The pointer is good until
// statements_ grows for a higher slot.
asio::awaitable<Result<MysqlSession::Statement*>> MysqlSession::Prepare(size_t slot, std::string_view sql) {
  // Slot 2 on an empty vector creates three entries; 0 and 1 stay without a statement until they
  // are asked for.
  if (statements_.size() <= slot) statements_.resize(slot + 1);
  Statement& s = statements_[slot];
  if (s.stmt != nullptr) co_return &s;

  s.stmt = mysql_stmt_init(mysql_);
  if (s.stmt == nullptr) co_return Failed(MysqlError(mysql_));
  int failed = 0;
  const int status = mysql_stmt_prepare_start(&failed, s.stmt, sql.data(), sql.size());
  co_await Drive(status, [&](int ready) { return mysql_stmt_prepare_cont(&failed, s.stmt, ready); });
  if (failed != 0) {
    co_return co_await StatementFailed(s);
  }
  // SelectFirst and Fetch each pass a single MYSQL_BIND, and the client would read past it if the
  // statement had more. This error bypasses Failed, so it does not by itself end reuse of the
  // connection.
  if (mysql_stmt_param_count(s.stmt) != 1 || mysql_stmt_field_count(s.stmt) != 1) {
    co_await CloseStatement(s);
    co_return Error{"statement must take one parameter and give one column"};
  }
  MYSQL_RES* meta = mysql_stmt_result_metadata(s.stmt);
  if (meta == nullptr) {
    co_return co_await StatementFailed(s);
  }
  const MYSQL_FIELD* field = mysql_fetch_field_direct(meta, 0);
  // Copied because the name belongs to the metadata freed on the next line.
  s.column.assign(field->name, field->name_length);
  mysql_free_result(meta);
  co_return &s;
}

asio::awaitable<Result<FirstColumn>> MysqlSession::SelectFirst(size_t slot, std::string_view sql,
                                                               std::string_view param) {
  Result<Statement*> prepared = co_await Prepare(slot, sql);
  if (!prepared) co_return prepared.error();
  Statement& s = **prepared;

  MYSQL_BIND in{};
  // The client keeps the addresses of this length and of the text until execution, so both must
  // outlive the awaits below. With an explicit length, zero bytes inside the parameter are sent
  // too.
  unsigned long in_length = param.size();
  in.buffer_type = MYSQL_TYPE_STRING;
  in.buffer = const_cast<char*>(param.data());
  in.buffer_length = param.size();
  in.length = &in_length;
  if (mysql_stmt_bind_param(s.stmt, &in) != 0) {
    co_return co_await StatementFailed(s);
  }

  int failed = 0;
  int status = mysql_stmt_execute_start(&failed, s.stmt);
  co_await Drive(status, [&](int ready) { return mysql_stmt_execute_cont(&failed, s.stmt, ready); });
  if (failed == 0) {
    // Buffer the whole result: the first row is taken, the rest is read past and dropped.
    status = mysql_stmt_store_result_start(&failed, s.stmt);
    co_await Drive(status, [&](int ready) { return mysql_stmt_store_result_cont(&failed, s.stmt, ready); });
  }
  if (failed != 0) {
    co_return co_await StatementFailed(s);
  }

  // Held back even on failure, so that the buffered result is released before the statement is
  // used again.
  Result<FirstColumn> row = co_await Fetch(s);
  my_bool free_failed = 0;
  status = mysql_stmt_free_result_start(&free_failed, s.stmt);
  co_await Drive(status, [&](int ready) { return mysql_stmt_free_result_cont(&free_failed, s.stmt, ready); });
  // A failed release outranks a good row. If Fetch had failed first, its error is returned
  // instead, and the CloseStatement below finds nothing left to do.
  if (free_failed != 0) {
    Error error = co_await StatementFailed(s);
    if (row) co_return error;
  }
  // After a failed fetch the next query prepares the statement again; an empty result is no
  // failure and keeps it.
  if (!row) co_await CloseStatement(s);
  co_return row;
}

asio::awaitable<Result<FirstColumn>> MysqlSession::Fetch(Statement& s) {
  FirstColumn out;
  out.column = s.column;

  MYSQL_BIND bind{};
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool truncated = 0;
  bind.buffer_type = MYSQL_TYPE_STRING;
  bind.buffer = buffer_.data();
  bind.buffer_length = buffer_.size();
  bind.length = &length;
  bind.is_null = &is_null;
  bind.error = &truncated;
  if (mysql_stmt_bind_result(s.stmt, &bind) != 0) co_return Failed(MysqlError(s.stmt));

  int ret = 0;
  const int status = mysql_stmt_fetch_start(&ret, s.stmt);
  co_await Drive(status, [&](int ready) { return mysql_stmt_fetch_cont(&ret, s.stmt, ready); });
  if (ret == MYSQL_NO_DATA) co_return out;
  // Truncation is expected: `length` then holds the full size, say 3000, although only 1024 bytes
  // were copied, and the code below reads the column again into 3000 bytes.
  if (ret != 0 && ret != MYSQL_DATA_TRUNCATED) co_return Failed(MysqlError(s.stmt));

  out.found = true;
  out.null = is_null != 0;
  if (out.null) co_return out;
  if (length <= buffer_.size()) {
    out.text.assign(buffer_.data(), length);
    co_return out;
  }
  // Longer than the inline buffer: the row is already in memory, fetch the column again in full.
  out.text.resize(length);
  MYSQL_BIND whole{};
  unsigned long whole_length = 0;
  whole.buffer_type = MYSQL_TYPE_STRING;
  whole.buffer = out.text.data();
  whole.buffer_length = length;
  whole.length = &whole_length;
  if (mysql_stmt_fetch_column(s.stmt, &whole, 0, 0) != 0) co_return Failed(MysqlError(s.stmt));
  // The smaller length wins, so the text never claims bytes beyond the buffer that was offered.
  out.text.resize(std::min<unsigned long>(whole_length, length));
  co_return out;
}
