/*
 * Turns a group and id into the stored reference through a pool that exists only after InitWith
 * has accepted the parameters. Until then the figures read as zero or empty and lookups return an
 * error.
 */
#include "models/mysql/mysql_connection.h"
#include "models/metrics/failure_log.h"

#include <string_view>

#include "models/mysql/image_groups.h"
#include "models/mysql/mysql_pool.h"
#include "platform/core/log.h"
#include "platform/core/quote_text.h"

namespace {

// What the client accepts as connection parameters; nothing here reaches the server yet.
Result<void> CheckParams(const MysqlParams& p) {
  if (p.port < 1 || p.port > 65535)
    return Error{"mysql.port " + std::to_string(p.port) + " is not a TCP port"};
  // A NUL ends a C string, so a value holding one would be cut short wherever it is read as such.
  const auto has_nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  if (has_nul(p.user)) return Error{"mysql.user contains a NUL character"};
  if (has_nul(p.password)) return Error{"mysql.password contains a NUL character"};
  if (has_nul(p.host)) return Error{"mysql.host contains a NUL character"};
  if (has_nul(p.database)) return Error{"mysql.database contains a NUL character"};
  return {};
}

}  // namespace

MysqlConnection::MysqlConnection(asio::io_context&) {}

// Defined here, where MysqlPool is complete; unique_ptr cannot delete the type that the header
// only declares.
MysqlConnection::~MysqlConnection() = default;

Result<void> MysqlConnection::InitWith(MysqlParams params, MysqlPoolOptions options) {
  if (Result<void> checked = CheckParams(params); !checked) {
    LogFailure(metrics::Failure::kDatabaseHandle, checked.error());
    return checked;
  }
  db = std::make_unique<MysqlPool>(std::move(params), options);
  return {};
}

size_t MysqlConnection::IdleConnections() const { return db ? db->IdleCount() : 0; }
size_t MysqlConnection::OpenConnections() const { return db ? db->OpenCount() : 0; }
size_t MysqlConnection::WaitingLookups() const { return db ? db->WaitingCount() : 0; }
std::optional<std::chrono::steady_clock::time_point> MysqlConnection::LastAnswer() const {
  return db ? db->LastAnswer() : std::nullopt;
}

asio::awaitable<Result<std::string>> MysqlConnection::GetImageContent(std::string group, std::string id) {
  // The group is judged before the handle, so an unknown one gets its own error even when no pool
  // exists.
  const std::optional<ImageGroup> g = FindImageGroup(group);
  if (!g) co_return Error{"group 参数错误"};
  if (!db) co_return Error{"database handle is not open"};

  // The SQL is the group's fixed SELECT, and id is handed over apart from it, for its placeholder.
  Result<FirstColumn> row = co_await db->SelectFirst(g->index, g->select, std::move(id));
  if (!row) co_return row.error();
  if (!row->found) co_return Error{"sql: no rows in result set"};
  // Tested after found, since null describes a row that came back. An empty text is not NULL and
  // is returned as a success.
  if (row->null) {
    co_return Error{"sql: Scan error on column index 0, name " + QuoteText(row->column) +
                    ": converting NULL to string is unsupported"};
  }
  co_return std::move(row->text);
}
