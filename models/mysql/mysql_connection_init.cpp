// Opening the handle from the configuration store.
#include "models/config/config.h"
#include "models/mysql/mysql_connection.h"
#include "platform/core/log.h"

Result<void> MysqlConnection::Init() {
  // In the order the keys are read; each error names the key, never a value.
  MysqlParams params;
  Result<std::string> user = ConfigText("mysql.user");
  Result<std::string> password = user ? ConfigText("mysql.password") : Result<std::string>(user.error());
  Result<std::string> host = password ? ConfigText("mysql.host") : Result<std::string>(password.error());
  Result<int64_t> port = host ? ConfigInteger("mysql.port") : Result<int64_t>(host.error());
  Result<std::string> database = port ? ConfigText("mysql.database") : Result<std::string>(port.error());
  if (!database) {
    Log("连接数据库失败", database.error());
    return database.error();
  }
  params.user = std::move(*user);
  params.password = std::move(*password);
  params.host = std::move(*host);
  params.port = *port;
  params.database = std::move(*database);
  return InitWith(std::move(params));
}
