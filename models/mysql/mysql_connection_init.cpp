// Opening the handle from the configuration store.
#include <optional>
#include <string>
#include <string_view>

#include "models/config/config.h"
#include "models/metrics/failure_log.h"
#include "models/mysql/mysql_connection.h"
#include "platform/core/log.h"

namespace {

// An optional whole number of at least `least`; absent or unusable (logged): nothing.
std::optional<size_t> ReadCount(std::string_view key, int64_t least, std::string_view otherwise) {
  // An absent key is an ordinary case and gives nothing silently; the log line below is for a key
  // that is present but unusable.
  if (!ConfigLookup(key)) return std::nullopt;
  Result<int64_t> n = ConfigInteger(key);
  if (!n || *n < least) {
    Log("配置项无效", std::string(key) + " must be a whole number, " + std::to_string(least) + " or more; " +
                          std::string(otherwise));
    return std::nullopt;
  }
  // Both callers pass a least of 0 or more, so no negative number reaches this cast.
  return static_cast<size_t>(*n);
}

MysqlPoolOptions ReadPoolOptions() {
  MysqlPoolOptions options;
  // 0 means no cap here, yet a configured 0 is below the least of 1: it is logged and ends up as
  // the same 0.
  options.max_open = ReadCount("mysql.max_open", 1, "the pool has no cap").value_or(0);
  options.max_idle =
      ReadCount("mysql.max_idle", 0, "2 connections are kept for reuse").value_or(kMysqlMaxIdleConnections);
  return options;
}

}  // namespace

Result<void> MysqlConnection::Init() {
  // In the order the keys are read; each error names the key, never a value.
  MysqlParams params;
  // Each read runs only if the one before succeeded, and otherwise passes its error on. With
  // mysql.host missing, port and database are not read and `database` holds the host's error, so
  // one test covers all five.
  Result<std::string> user = ConfigText("mysql.user");
  Result<std::string> password = user ? ConfigText("mysql.password") : Result<std::string>(user.error());
  Result<std::string> host = password ? ConfigText("mysql.host") : Result<std::string>(password.error());
  Result<int64_t> port = host ? ConfigInteger("mysql.port") : Result<int64_t>(host.error());
  Result<std::string> database = port ? ConfigText("mysql.database") : Result<std::string>(port.error());
  if (!database) {
    LogFailure(metrics::Failure::kDatabaseHandle, database.error());
    return database.error();
  }
  params.user = std::move(*user);
  params.password = std::move(*password);
  params.host = std::move(*host);
  params.port = *port;
  params.database = std::move(*database);
  // InitWith logs its own failure, so nothing is logged again here.
  return InitWith(std::move(params), ReadPoolOptions());
}
