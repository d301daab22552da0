/*
 * Builds the text of one scrape by appending family after family to a single string, each head
 * from Family before its samples, since the text format keeps a family's lines together. Figures
 * held in the process-wide Store are loaded one by one with relaxed order, while the others are
 * callbacks asked at that moment; a family whose callback is not set is left out with its head.
 * The text is therefore no snapshot: a request that ends during the scrape may show in one family
 * and not yet in another.
 */
#include "models/metrics/exposition.h"

#include <cstdint>

#include "models/metrics/store.h"
#include "platform/metrics/exposition_text.h"

namespace metrics {
namespace {

// Walks the whole table and leaves out counters still at zero, as 5 groups of 500 statuses would
// otherwise make 2500 samples in each scrape.
void WriteRequests(std::string& out, const Store& store) {
  constexpr std::string_view name = "imageserver_requests_total";
  Family(out, name, "counter", "Image requests answered, by the path's group and the answer's status.");
  for (size_t g = 0; g < kGroups.size(); ++g) {
    for (size_t s = 0; s < store.requests[g].size(); ++s) {
      // Reverses the index that CountRequest computes: s = 304 stands for status 404.
      const int status = kMinStatus + static_cast<int>(s);
      const uint64_t count = store.requests[g][s].load(std::memory_order_relaxed);
      // The image route's own statuses are always there, so that a rate over them starts at zero.
      if (count == 0 && status != 200 && status != 400 && status != 404) continue;
      Sample(out, name, Label("group", kGroups[g]) + "," + Label("status", std::to_string(status)), count);
    }
  }
}

}  // namespace

std::string WriteExposition(const Gauges& gauges) {
  const Store& store = TheStore();
  std::string out;
  // Only a starting size that saves regrowing; a longer text still fits, as the string grows.
  out.reserve(16384);

  WriteRequests(out, store);

  Family(out, "imageserver_request_duration_seconds", "histogram",
         "Time an image request spent in each stage (total: from the handler's start to its answer).");
  // Stage, kStageNames and the store's histograms share one order, so the plain index joins a name
  // to its figures: 2 is kDecode and "decode".
  for (size_t stage = 0; stage < kStages; ++stage) {
    WriteHistogram(out, "imageserver_request_duration_seconds", Label("stage", kStageNames[stage]),
                   store.stages[stage].histogram);
  }

  Family(out, "imageserver_requests_in_flight", "gauge", "Image requests being handled right now.");
  Sample(out, "imageserver_requests_in_flight", "", store.in_flight.load(std::memory_order_relaxed));

  Family(out, "imageserver_source_bytes_total", "counter",
         "Bytes of source pictures received, from the bucket and by download.");
  for (size_t source = 0; source < kSourceNames.size(); ++source) {
    Sample(out, "imageserver_source_bytes_total", Label("source", kSourceNames[source]),
           store.source_bytes[source].value.load(std::memory_order_relaxed));
  }

  Family(out, "imageserver_admission_wait_seconds", "histogram",
         "Time a request waited for admission to the memory budget.");
  WriteHistogram(out, "imageserver_admission_wait_seconds", "", store.admission_wait.histogram);

  Family(out, "imageserver_queue_wait_seconds", "histogram",
         "Time a request waited for room in the memory budget (memory) or for a compute thread (compute), by "
         "the cost class of its work.");
  // The store is indexed by wait first and cost class second, as in ObserveQueueWait; swapping the
  // two would put figures under the wrong labels.
  for (size_t wait = 0; wait < kWaits; ++wait) {
    for (size_t c = 0; c < kCostClasses; ++c) {
      WriteHistogram(
          out, "imageserver_queue_wait_seconds",
          Label("class", CostClassName(static_cast<CostClass>(c))) + "," + Label("for", kWaitNames[wait]),
          store.queue_waits[wait][c].histogram);
    }
  }
  // Calling an empty std::function throws, so the callback is tested first, and before the head,
  // which would otherwise stand without samples.
  if (gauges.waiting_requests) {
    Family(out, "imageserver_waiting_requests", "gauge",
           "Requests waiting now for room in the memory budget or for a compute thread, by cost class.");
    for (size_t wait = 0; wait < kWaits; ++wait) {
      for (size_t c = 0; c < kCostClasses; ++c) {
        Sample(
            out, "imageserver_waiting_requests",
            Label("class", CostClassName(static_cast<CostClass>(c))) + "," + Label("for", kWaitNames[wait]),
            uint64_t{gauges.waiting_requests(static_cast<Wait>(wait), static_cast<CostClass>(c))});
      }
    }
  }
  Family(out, "imageserver_shed_requests_total", "counter",
         "Requests answered 503 after waiting longer than limits.queue_seconds, by cost class.");
  for (size_t c = 0; c < kCostClasses; ++c) {
    Sample(out, "imageserver_shed_requests_total", Label("class", CostClassName(static_cast<CostClass>(c))),
           store.sheds[c].value.load(std::memory_order_relaxed));
  }

  if (gauges.compute_threads_busy) {
    Family(out, "imageserver_compute_threads_busy", "gauge",
           "Compute threads running a decode, resize or encode right now.");
    Sample(out, "imageserver_compute_threads_busy", "", uint64_t{gauges.compute_threads_busy()});
  }
  // The two states share one family, so it needs both callbacks. They are asked one after the
  // other, and connections may open or close in between.
  if (gauges.mysql_open_connections && gauges.mysql_idle_connections) {
    Family(out, "imageserver_mysql_connections", "gauge",
           "Connections to the database: open (in use or idle) and idle (kept for reuse).");
    Sample(out, "imageserver_mysql_connections", Label("state", "open"),
           uint64_t{gauges.mysql_open_connections()});
    Sample(out, "imageserver_mysql_connections", Label("state", "idle"),
           uint64_t{gauges.mysql_idle_connections()});
  }
  if (gauges.mysql_waiting_lookups) {
    Family(out, "imageserver_mysql_waiting_lookups", "gauge",
           "Lookups waiting for a database connection (at mysql.max_open, or at the server's own limit).");
    Sample(out, "imageserver_mysql_waiting_lookups", "", uint64_t{gauges.mysql_waiting_lookups()});
  }

  Family(out, "imageserver_failures_total", "counter", "Failure log lines written, by kind.");
  // The entry at i must describe the Failure whose value is i, because CountFailure picks the
  // counter by that value: 2 is kLookup and "lookup". A new kind needs its place in both lists.
  for (size_t i = 0; i < kFailureLines.size(); ++i) {
    Sample(out, "imageserver_failures_total", Label("kind", kFailureLines[i].kind),
           store.failures[i].value.load(std::memory_order_relaxed));
  }

  WriteProcessFigures(out);
  return out;
}

}  // namespace metrics
