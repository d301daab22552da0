// The text that GET /metrics answers: every figure of metrics.h, the gauges read from the parts that own
// them, and the process collectors' figures, in the Prometheus text format 0.0.4 (the operator listener
// serves it with metrics::kExpositionContentType).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "models/metrics/stages.h"
#include "platform/core/cost_class.h"

namespace metrics {

// Read at each scrape, from the operator listener's thread: each must be safe to call from any thread.
struct Gauges {
  std::function<unsigned()> compute_threads_busy;
  std::function<size_t()> mysql_open_connections;
  std::function<size_t()> mysql_idle_connections;
  std::function<size_t()> mysql_waiting_lookups;
  // Requests waiting now for room in the memory budget or for a compute thread, by cost class.
  std::function<size_t(Wait, CostClass)> waiting_requests;
};

std::string WriteExposition(const Gauges& gauges);

}  // namespace metrics
