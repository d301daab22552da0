// What it takes to reach the database, and the time limits this service puts on every connection.
#pragma once

#include <chrono>
#include <cstddef>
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
// Connections kept open for reuse (mysql.max_idle); any beyond this are closed when they are given back.
inline constexpr size_t kMysqlMaxIdleConnections = 2;
// The longest a lookup waits for a connection of the pool, in all: as long as it may take to open one.
inline constexpr std::chrono::seconds kMysqlConnectionWait = kMysqlConnectTimeout;
// After the server refused a connection for its limit, one login beyond what it last accepted is tried at
// most this often while lookups wait (a success lets the next one try at once).
inline constexpr std::chrono::seconds kMysqlLimitProbeInterval{1};

// The pool's caps (mysql.max_open, mysql.max_idle) and, for tests, its time limits.
struct MysqlPoolOptions {
  size_t max_idle = kMysqlMaxIdleConnections;
  size_t max_open = 0;  // 0: no cap of ours; lookups beyond it wait
  // Drop an idle connection that the server has already closed before handing it out. Off only in tests
  // that need a pooled connection to break mid-query.
  bool check_idle = true;
  std::chrono::steady_clock::duration wait_limit = kMysqlConnectionWait;
  std::chrono::steady_clock::duration probe_interval = kMysqlLimitProbeInterval;
};
