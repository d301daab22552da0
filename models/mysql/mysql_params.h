// What it takes to reach the database, and the time limits this service puts on every connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct MysqlParams {
  std::string user;
  std::string password;  // never logged, never put into an error text
  std::string host;      // empty: this machine (127.0.0.1), over TCP like any other host
  int64_t port = 3306;
  std::string database;  // empty: no default database
};

// Our own limits: the database client itself would wait forever on a server that stopped answering.
inline constexpr std::chrono::seconds kMysqlConnectTimeout{10};
inline constexpr std::chrono::seconds kMysqlReadTimeout{30};
inline constexpr std::chrono::seconds kMysqlWriteTimeout{30};
// Connections kept open for reuse; any beyond this are closed when they are given back.
inline constexpr size_t kMysqlMaxIdleConnections = 2;
