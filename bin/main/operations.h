// The optional settings for running the service in production, and the parts they switch on:
//
//   metrics.listen         host:port of the operator listener (/metrics, /healthz, /readyz); counting starts
//   server.drain_seconds   SIGTERM stops gracefully, waiting this long at most for the requests in flight
//   download.deny_private  true: downloads never connect to an address inside the network
//   download.allow         ranges (CIDR) that downloads may reach even so
//
// With none of them set the service runs exactly as without this file.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/http_client/address_guard.h"

class ComputePool;
class HttpServer;
class MemoryBudget;
class MysqlConnection;
class OperatorListener;

struct OperationsSettings {
  std::optional<std::string> metrics_listen;
  std::optional<std::chrono::seconds> drain;
  std::shared_ptr<const AddressGuard> address_guard;  // null: downloads go anywhere
};

// Reads the four keys. A value that cannot be used is logged ("配置项无效 <error>") and left unset, except a
// range of download.allow, which is left out of the list (one that takes in every address is kept, with
// "配置项警告 <warning>"), and download.deny_private, whose invalid value is the error: the guard is a
// safety, so the service does not start without a clear answer.
Result<OperationsSettings> ReadOperationsSettings();

// Opens the operator listener on its own thread; on failure logs "配置项无效 <error>" and returns null (the
// service serves on without it).
std::unique_ptr<OperatorListener> StartOperatorListener(const std::string& listen, ComputePool& compute,
                                                        MemoryBudget& memory, MysqlConnection& db,
                                                        const HttpServer& server);
