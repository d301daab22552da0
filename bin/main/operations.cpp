#include "bin/main/operations.h"

#include <chrono>
#include <string_view>
#include <vector>

#include "models/config/config.h"
#include "models/metrics/exposition.h"
#include "models/mysql/mysql_connection.h"
#include "platform/core/compute_pool.h"
#include "platform/core/log.h"
#include "platform/core/memory_budget.h"
#include "platform/core/quote_text.h"
#include "platform/http_server/http_server.h"
#include "platform/metrics/operator_listener.h"

namespace {

void Invalid(const std::string& text) { Log("配置项无效", text); }

// Zero is accepted and gives a set optional of 0 seconds, which differs from nullopt. The lookup
// comes first so that an absent key is not logged as a bad number.
std::optional<std::chrono::seconds> ReadDrain() {
  if (!ConfigLookup("server.drain_seconds")) return std::nullopt;
  Result<int64_t> seconds = ConfigInteger("server.drain_seconds");
  if (!seconds || *seconds < 0) {
    Invalid("server.drain_seconds must be a whole number of seconds, 0 or more; the graceful stop is off");
    return std::nullopt;
  }
  return std::chrono::seconds(*seconds);
}

// A value other than true or false is no answer either way: guessing "off" would open the guard the key was
// written to close, guessing "on" would refuse downloads the operator may have meant to allow. The start
// stops instead, so that the file is put right.
Result<bool> ReadDenyPrivate() {
  const std::optional<ConfigValue> value = ConfigLookup("download.deny_private");
  if (!value) return false;
  if (value->kind() == ConfigValue::Kind::kBoolean) return value->boolean();
  if (value->kind() == ConfigValue::Kind::kText && (value->text() == "true" || value->text() == "false")) {
    return value->text() == "true";
  }
  const std::string shown = value->is_scalar() ? QuoteText(value->source()) : std::string(value->kind_name());
  return Error{"download.deny_private must be true or false, not " + shown + "; the service does not start"};
}

void Warn(const std::string& text) { Log("配置项警告", text); }

std::vector<AddressRange> ReadAllowed() {
  std::vector<AddressRange> ranges;
  const std::optional<ConfigValue> value = ConfigLookup("download.allow");
  if (!value) return ranges;
  ConfigValue::List items;
  if (value->kind() == ConfigValue::Kind::kList) {
    items = value->list();
  } else {
    items.push_back(*value);  // one range on its own
  }
  for (const ConfigValue& item : items) {
    Result<AddressRange> range = item.is_scalar() ? AddressRange::Parse(item.source())
                                                  : Result<AddressRange>(Error{"a list or table"});
    if (!range) {
      Invalid("download.allow: " + range.error().text + "; left out");
      continue;
    }
    if (range->prefix == 0) {
      Warn("download.allow: " + QuoteText(item.source()) +
           " takes in every address: download.deny_private refuses none");
    } else if (range->TakesEveryIpv4()) {
      Warn("download.allow: " + QuoteText(item.source()) +
           " takes in every IPv4 address: download.deny_private refuses none of them");
    }
    ranges.push_back(*range);
  }
  return ranges;
}

// A lookup the server answered this recently shows it answering without another one. While every connection
// is busy, a lookup of the probe's own would wait behind the requests' (up to the pool's wait limit, past
// any probe's timeout) and take the service out of rotation just when it serves the most.
constexpr auto kRecentAnswer = std::chrono::seconds(5);

// Ready when the database answers a lookup (a row or no row): the connection, the login and the table are
// those of every request. The pool's idle connections are checked before use, so a stopped server shows.
asio::awaitable<Result<void>> DatabaseAnswers(MysqlConnection& db) {
  if (const auto answered = db.LastAnswer();
      db.WaitingLookups() > 0 && answered && std::chrono::steady_clock::now() - *answered < kRecentAnswer)
    co_return Result<void>{};
  Result<std::string> found = co_await db.GetImageContent("ad", "0");
  if (found) co_return Result<void>{};
  const std::string& text = found.error().text;
  if (text == "sql: no rows in result set" || text.starts_with("sql: Scan error")) co_return Result<void>{};
  co_return Error{"database: " + text};
}

}  // namespace

Result<OperationsSettings> ReadOperationsSettings() {
  OperationsSettings settings;
  if (ConfigLookup("metrics.listen")) {
    Result<std::string> listen = ConfigText("metrics.listen");
    if (listen) {
      settings.metrics_listen = *listen;
    } else {
      Invalid(listen.error().text + "; the operator listener is off");
    }
  }
  settings.drain = ReadDrain();
  Result<bool> deny_private = ReadDenyPrivate();
  if (!deny_private) return deny_private.error();
  if (*deny_private) settings.address_guard = std::make_shared<AddressGuard>(ReadAllowed());
  return settings;
}

std::unique_ptr<OperatorListener> StartOperatorListener(const std::string& listen, ComputePool& compute,
                                                        MemoryBudget& memory, MysqlConnection& db,
                                                        const HttpServer& server) {
  Result<asio::ip::tcp::endpoint> endpoint = ParseListenAddress(listen);
  if (!endpoint) {
    Invalid(endpoint.error().text);
    return nullptr;
  }
  metrics::Gauges gauges;
  gauges.compute_threads_busy = [&compute] { return compute.Busy(); };
  gauges.mysql_open_connections = [&db] { return db.OpenConnections(); };
  gauges.mysql_idle_connections = [&db] { return db.IdleConnections(); };
  gauges.mysql_waiting_lookups = [&db] { return db.WaitingLookups(); };
  gauges.waiting_requests = [&compute, &memory](metrics::Wait wait, CostClass cost) -> size_t {
    if (wait == metrics::Wait::kMemory) return memory.Waiting(cost);
    if (cost == CostClass::kLarge)
      return compute.QueuedIn(ComputeUrgency::kLarge) + compute.QueuedIn(ComputeUrgency::kLargeLong);
    return compute.QueuedIn(ComputeUrgency::kNew) + compute.QueuedIn(ComputeUrgency::kContinue) +
           compute.QueuedIn(ComputeUrgency::kLong);
  };
  OperatorOptions options;
  options.exposition = [gauges = std::move(gauges)] { return metrics::WriteExposition(gauges); };
  options.check_ready = [&db] { return DatabaseAnswers(db); };
  options.draining = [&server] { return server.drain().draining(); };
  auto listener = std::make_unique<OperatorListener>(std::move(options));
  if (Result<void> started = listener->Start(*endpoint); !started) {
    Invalid("metrics.listen: " + started.error().text);
    return nullptr;
  }
  return listener;
}
