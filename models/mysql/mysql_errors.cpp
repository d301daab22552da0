#include "models/mysql/mysql_errors.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <string>

Error MysqlError(unsigned number, const char* sqlstate, const char* message) {
  const int code = static_cast<int>(number);
  std::string text = message != nullptr ? message : "";
  if (IsClientError(code)) {
    if (text.empty()) text = "database client error " + std::to_string(number);
    return Error{std::move(text), code};
  }
  return Error{
      "Error " + std::to_string(number) + " (" + (sqlstate != nullptr ? sqlstate : "HY000") + "): " + text,
      code};
}

// Call it before anything else runs on the same handle: the next call may overwrite the stored
// error.
Error MysqlError(MYSQL* mysql) {
  return MysqlError(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
}

Error MysqlError(MYSQL_STMT* stmt) {
  return MysqlError(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

bool IsClientError(int number) {
  return (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) ||
         (number >= CER_MIN_ERROR && number <= CER_MAX_ERROR);
}

bool IsBrokenConnection(const Error& error) {
  return error.code == CR_SERVER_GONE_ERROR || error.code == CR_SERVER_LOST ||
         error.code == CR_SERVER_LOST_EXTENDED;
}

bool IsConnectionLimit(const Error& error) {
  return error.code == ER_CON_COUNT_ERROR || error.code == ER_TOO_MANY_USER_CONNECTIONS;
}
