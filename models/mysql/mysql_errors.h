// Error values from the MariaDB client: server errors carry number, SQL state and message, client errors
// the client's own message.
#pragma once

#include <mysql.h>

#include "platform/core/result.h"

// "Error 1045 (28000): Access denied ..." for a server error, the bare message for a client error.
Error MysqlError(unsigned number, const char* sqlstate, const char* message);
Error MysqlError(MYSQL* mysql);
Error MysqlError(MYSQL_STMT* stmt);

// Client errors are numbered 2000-2999 (MySQL) and 5000-5999 (MariaDB); everything else comes from the
// server.
bool IsClientError(int number);
// The connection is gone (the server went away or the link broke): the query may succeed on another one.
bool IsBrokenConnection(const Error& error);
// The server refused a new connection because it holds as many as it allows (max_connections, or
// max_user_connections for our user): one will do once another connection closes.
bool IsConnectionLimit(const Error& error);
